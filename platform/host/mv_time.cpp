/*
 * Converts between seconds since 1970 and calendar fields, using timegm and gmtime_r so that the
 * process's time zone has no effect.
 */
#include "platform/host/mv_time.h"

#include <ctime>

#include "platform/base/clock.h"

CMVTime::CMVTime(const SYSTEMTIME& time) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0: January 2026 becomes 126 and 0.
    tm.tm_year = time.wYear - 1900;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_mday = time.wDay;
    tm.tm_hour = time.wHour;
    tm.tm_min = time.wMinute;
    tm.tm_sec = time.wSecond;
    m_nSeconds = static_cast<int64_t>(timegm(&tm));
}

void CMVTime::GetAsSystemTime(SYSTEMTIME& out) const {
    const auto seconds = static_cast<std::time_t>(m_nSeconds);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    out = SYSTEMTIME{static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
                     static_cast<uint16_t>(tm.tm_wday),        static_cast<uint16_t>(tm.tm_mday),
                     static_cast<uint16_t>(tm.tm_hour),        static_cast<uint16_t>(tm.tm_min),
                     static_cast<uint16_t>(tm.tm_sec),         0};
}

// Whole seconds only: 7999 ms gives 7.
CMVTime CMVTime::GetTickCount() { return CMVTime(vx::GetClock().WallMs() / 1000); }
