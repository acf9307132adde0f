// CMVTime: the host's time value, whole seconds since 1970, read from the injectable clock, and
// SYSTEMTIME, its calendar form (UTC, the host's field order). Plain values.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

class CMVTime {
public:
    explicit CMVTime(int64_t seconds = 0) : m_nSeconds(seconds) {}
    // The calendar time's seconds (day of week and milliseconds are not read).
    explicit CMVTime(const SYSTEMTIME& time);
    // The current time (the host's name for "now").
    static CMVTime GetTickCount();
    int64_t GetTime() const { return m_nSeconds; }
    void GetAsSystemTime(SYSTEMTIME& out) const;

private:
    int64_t m_nSeconds;
};
