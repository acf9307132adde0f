// CMVTime: the host's time value, whole seconds since 1970, read from the injectable clock.
// A plain value.
#pragma once

#include <cstdint>

class CMVTime {
public:
    explicit CMVTime(int64_t seconds = 0) : m_nSeconds(seconds) {}
    // The current time (the host's name for "now").
    static CMVTime GetTickCount();
    int64_t GetTime() const { return m_nSeconds; }

private:
    int64_t m_nSeconds;
};
