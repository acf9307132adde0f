// Read reports end to end: keys the channel manager hands over reach the back end's
// "PbMessageSvc.PbDeleteMsg" in batches of at most 20, and timed-out keys are retried on the
// manual clock within their limits.
#include <gtest/gtest.h>

#include <vector>

#include "core/hub.h"
#include "core/messaging/read_report.h"
#include "platform/base/log.h"
#include "sim/backend_read_report.h"
#include "tests/signed_in_session.h"

namespace {

constexpr uint64_t kTickMs = CReadReport::kTickMs;
// The host times a protobuf request out after its one try of 5000 ms.
constexpr uint64_t kHostTimeOutMs = 5000;

tagMsgKey Key(uint32_t seq) { return {0x1000 + seq, e2e::kTinyId, seq, 0xABC00000ULL + seq, 0x231, 0}; }

sim::DeletedMsgKey Deleted(uint32_t seq) {
    const tagMsgKey k = Key(seq);
    return {k.ddwFromUin, k.ddwToUin, k.dwMsgType, k.dwMsgSeq, k.ddwMsgUid};
}

class ReadReportE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(s.SignIn());
        core::RunOnMain([] { GetReadReport(); });  // its tick starts now
    }
    void AddKeys(uint32_t first, uint32_t count) {
        core::RunOnMain([=] {
            for (uint32_t seq = first; seq < first + count; ++seq) GetReadReport()->AddKey(Key(seq));
        });
        s.Settle();
    }
    // How many batches carried the key of `seq`.
    uint32_t TimesSent(uint32_t seq) const {
        uint32_t times = 0;
        for (const auto& batch : reports.Batches()) {
            for (const auto& key : batch) times += key == Deleted(seq) ? 1 : 0;
        }
        return times;
    }

    e2e::SignedInSession s;
    sim::ReadReportService reports{s.backend};
};

TEST_F(ReadReportE2ETest, TheTwentyFirstKeySendsTheFirstTwentyAndWaitsForTheTick) {
    AddKeys(1, 21);
    auto batches = reports.Batches();
    ASSERT_EQ(batches.size(), 1u);
    std::vector<sim::DeletedMsgKey> first;
    for (uint32_t seq = 1; seq <= 20; ++seq) first.push_back(Deleted(seq));
    EXPECT_EQ(batches[0], first);

    s.clock->Advance(kTickMs);
    batches = reports.Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1], std::vector<sim::DeletedMsgKey>{Deleted(21)});
    // Answered keys are not sent again, and empty ticks send nothing.
    s.clock->Advance(400 * kTickMs);
    EXPECT_EQ(reports.Batches().size(), 2u);
    EXPECT_EQ(reports.GetMalformedCount(), 0u);
}

TEST_F(ReadReportE2ETest, AKeyThatNeverGetsAnAnswerIsSentSixTimesThenDropped) {
    reports.SetSilent(true);
    vx::LogCapture log;
    AddKeys(7, 1);
    s.clock->Advance(kTickMs + kHostTimeOutMs);
    EXPECT_EQ(TimesSent(7), 1u);
    core::RunOnMain([] { EXPECT_EQ(GetReadReport()->GetRetryCount(), 1u); });
    // Retries go out with the retry list, once about every 305 s.
    s.clock->Advance(290000);
    EXPECT_EQ(TimesSent(7), 1u);
    s.clock->Advance(6 * 61 * kTickMs);
    EXPECT_EQ(TimesSent(7), 6u);
    EXPECT_TRUE(log.Contains("CReadReport::OnTimeOut, msg seq:7 has exceed max retry limit",
                             "smartdevice.readreport"));
    core::RunOnMain([] { EXPECT_EQ(GetReadReport()->GetRetryCount(), 0u); });
    s.clock->Advance(2 * 61 * kTickMs);
    EXPECT_EQ(TimesSent(7), 6u);
}

TEST_F(ReadReportE2ETest, TheRetryListHoldsAHundredKeysAndDropsTheNextOne) {
    reports.SetSilent(true);
    vx::LogCapture log;
    AddKeys(1, 101);
    s.clock->Advance(kTickMs + kHostTimeOutMs);
    EXPECT_EQ(reports.Batches().size(), 6u);  // five of 20 at once, the last key at the tick
    core::RunOnMain([] { EXPECT_EQ(GetReadReport()->GetRetryCount(), 100u); });
    EXPECT_TRUE(
        log.Contains("m_lstMsgKeyRetryList has exceed max retry limit, msg seq:101 will not retry again"));
    EXPECT_FALSE(log.Contains("msg seq:100 will not retry again"));
}

}  // namespace
