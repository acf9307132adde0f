// The log throttle on the manual clock: one line per key and interval, with the count of the
// lines held back, and keys beyond the cap sharing one entry.
#include "platform/base/log_throttle.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"

namespace {

TEST(LogThrottleTest, OneLinePerKeyAndIntervalWithTheCountHeldBack) {
    vx::ScopedManualClock clock;
    vx::LogThrottle throttle(1000, 2);
    struct Step {
        uint64_t advanceMs;
        const char* key;
        bool allowed;
        uint64_t held;  // when allowed
    } steps[] = {
        {0, "a", true, 0},   {0, "a", false, 0},  {0, "b", true, 0},
        {500, "c", true, 0},  // past the two keys: c and d share one entry
        {0, "d", false, 0},  {500, "a", true, 1}, {500, "d", true, 1},
    };
    for (const Step& s : steps) {
        clock->Advance(s.advanceMs);
        uint64_t held = 99;
        EXPECT_EQ(throttle.Allow(s.key, held), s.allowed) << s.key << " at " << clock->MonotonicMs();
        if (s.allowed) EXPECT_EQ(held, s.held) << s.key;
    }
}

}  // namespace
