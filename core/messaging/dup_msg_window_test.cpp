#include "core/messaging/dup_msg_window.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/base/clock.h"
#include "platform/base/random.h"

namespace {

constexpr uint64_t kSender = 0x1122334455667788ULL;

class DupMsgWindowTest : public ::testing::Test {
protected:
    bool Seen(uint16_t seq, uint32_t random = 7) { return window.IsRepeatedMsg(kSender, random, seq, 0); }

    vx::ScopedManualClock clock;
    CDupMsgWindow window;
};

TEST_F(DupMsgWindowTest, AKeyIsRepeatedWithinTheWindowAndNewAfterIt) {
    EXPECT_FALSE(Seen(1));
    clock->Advance(100000);
    EXPECT_TRUE(Seen(1));
    EXPECT_FALSE(Seen(2));  // differs only in the sequence number
    EXPECT_FALSE(window.IsRepeatedMsg(kSender, 7, 1, 9));
    EXPECT_FALSE(window.IsRepeatedMsg(kSender + 1, 7, 1, 0));
    clock->Advance(81000);  // 181 s after the first sight, without refreshing it
    EXPECT_FALSE(Seen(1));
    EXPECT_TRUE(Seen(1));
}

TEST_F(DupMsgWindowTest, KeysExpireSecondBySecondNotAllAtOnce) {
    EXPECT_FALSE(Seen(1));
    clock->Advance(90000);
    EXPECT_FALSE(Seen(2));
    clock->Advance(91000);  // key 1 is 181 s old, key 2 91 s
    EXPECT_FALSE(Seen(1));
    EXPECT_TRUE(Seen(2));
}

TEST_F(DupMsgWindowTest, ALongSilenceClearsEveryBucketAndLaterKeysStartInTheNewest) {
    for (uint16_t s = 1; s <= 180; ++s) {
        EXPECT_FALSE(Seen(s));
        clock->Advance(1000);
    }
    clock->Advance(600000);
    for (uint16_t s = 1; s <= 180; ++s) EXPECT_FALSE(Seen(s)) << s;
    clock->Advance(179000);
    EXPECT_TRUE(Seen(180));  // in the newest bucket: still inside the window
    clock->Advance(2000);
    EXPECT_FALSE(Seen(180));
}

TEST(DupMsgWindowWrapTest, TheTickCountWrapKeepsTheRealElapsedSeconds) {
    vx::ManualClock manual(0xFFFFFFFFull - 50000);  // 50 s before the 32-bit tick count wraps
    vx::SetClock(&manual);
    CDupMsgWindow window;
    EXPECT_FALSE(window.IsRepeatedMsg(kSender, 1, 1, 0));
    manual.Advance(100000);  // across the wrap: 100 s
    EXPECT_TRUE(window.IsRepeatedMsg(kSender, 1, 1, 0));
    manual.Advance(81000);
    EXPECT_FALSE(window.IsRepeatedMsg(kSender, 1, 1, 0));
    vx::SetClock(nullptr);
}

TEST(DupMsgWindowSeqTest, NumbersStartRandomPerPeerAndSkipZero) {
    vx::FixedRandom random(std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFE});  // low 16 bits 0xFFFE
    vx::SetRandomSource(&random);
    CDupMsgWindow window;
    EXPECT_EQ(window.NextSeq(1, 0), 0xFFFEu);
    EXPECT_EQ(window.NextSeq(1, 0), 0xFFFFu);
    EXPECT_EQ(window.NextSeq(1, 0), 1u);  // 65535 + 1 wraps past 0
    EXPECT_EQ(window.NextSeq(1, 0), 2u);
    EXPECT_EQ(window.NextSeq(1, 1), 0xFFFEu);  // another kind is another counter
    vx::SetRandomSource(nullptr);

    vx::FixedRandom zero(std::vector<uint8_t>{0x12, 0x34, 0x00, 0x00});
    vx::SetRandomSource(&zero);
    EXPECT_EQ(window.NextSeq(2, 0), 1u);  // a random 0 becomes 1
    vx::SetRandomSource(nullptr);
}

}  // namespace
