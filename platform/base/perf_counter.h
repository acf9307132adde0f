// The high-resolution counter: a second clock reading beside the monotonic milliseconds of clock.h,
// for code that measures with a counter and its frequency and checks it against the tick count.
// Production reads CLOCK_MONOTONIC_RAW in nanoseconds; tests install a counter of their own (one
// that follows the manual clock, drifts from it, or is absent). Install before the readers run;
// the readings are thread-safe.
#pragma once

#include <cstdint>

namespace vx {

class PerfCounter {
public:
    virtual ~PerfCounter() = default;
    // Ticks per second; false when there is no counter.
    virtual bool Frequency(int64_t* hz) const = 0;
    virtual bool Counter(int64_t* ticks) const = 0;
};

// The installed counter (the system's unless a test installed another).
PerfCounter& GetPerfCounter();
// Null restores the system's counter.
void SetPerfCounter(PerfCounter* counter);

}  // namespace vx
