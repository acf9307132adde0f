/*
 * Checks the id layout and the clock rule on a manual clock; values are compared with earlier ones
 * because the counter and the stored seconds are process-wide.
 */
#include "litetransfer/session_ids.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"

namespace {

TEST(SessionIdsTest, IdsMadeFasterThanOnceASecondRunAheadAndTheCounterSkips65535) {
    vx::ScopedManualClock clock;
    using namespace LiteTransfer;
    const uint64_t a = GenerateSessionId(0);
    const uint64_t b = GenerateSessionId(0);
    EXPECT_EQ(a >> 16, ClockSeconds() & 0x7FFFFFFFu);
    EXPECT_EQ((b >> 16), (a >> 16) + 1);
    EXPECT_EQ((b & 0xFFFF), (a & 0xFFFF) + 1);
    EXPECT_EQ(GenerateSessionId(0x123) >> 16, 0x123u);  // a seed replaces the seconds

    // A seeded id leaves the stored seconds alone, so this long loop moves only the counter, and
    // the id after 65534 starts again at 0.
    uint64_t id = 0;
    while ((id & 0xFFFF) != 65534) id = GenerateSessionId(7);
    EXPECT_EQ(GenerateSessionId(7), 7ULL << 16);
    // Once the clock passes the stored seconds, ids follow it again.
    clock->Advance(1000000);
    EXPECT_EQ(GenerateSessionSeconds(), ClockSeconds() & 0x7FFFFFFFu);
    EXPECT_EQ(MakeTaskId(0x89ABCDEF, 0x4567, 0x32), 0x0032456789ABCDEFULL);
}

}  // namespace
