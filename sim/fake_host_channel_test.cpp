/*
 * Drives the fake host channel under a manual clock and reads the outcome in two places: what the
 * core's channel manager hands to the recording sink, and the channel's own counters. Requests go
 * straight into host.Send, and Advance lets queued answers and time-outs run up to the new time,
 * so the checks after it need no waiting. Counters are compared whole: fields left out are 0, so
 * an unexpected drop or time-out fails a test too.
 */
#include "sim/fake_host_channel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/clock.h"

namespace {

using Counters = sim::FakeHostChannel::Counters;

// Stands where the CS processor would: records what the channel manager hands on, on "Main".
class RecordingMgrSink : public CBIChannelMgrSink {
public:
    struct Recv {
        uint32_t dwSeqWord;
        std::string strServiceCmd;
        CBIBuffer bufBody;
    };

    void OnConnect(bool) override {}
    bool OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len) override {
        // Guards the lists because callbacks fill them on another thread than the one the test
        // reads from. The body is copied, as only a pointer to it is passed.
        std::lock_guard lock(m_mutex);
        m_recvs.push_back({seqWord, serviceCmd ? serviceCmd : "", CBIBuffer(body, len)});
        return true;
    }
    bool OnRecvPushMsg(uint32_t, const char*, const uint8_t*, uint32_t) override { return false; }
    void OnTimeOut(uint32_t cookie, int32_t reason) override {
        std::lock_guard lock(m_mutex);
        m_timeOuts.emplace_back(cookie, reason);
    }
    void OnClose() override {}

    std::vector<Recv> Recvs() const {
        std::lock_guard lock(m_mutex);
        return m_recvs;
    }
    std::vector<std::pair<uint32_t, int32_t>> TimeOuts() const {
        std::lock_guard lock(m_mutex);
        return m_timeOuts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Recv> m_recvs;
    std::vector<std::pair<uint32_t, int32_t>> m_timeOuts;
};

// Member order matters. The clock is installed before the host starts its tasks and outlives them,
// and the host, declared last, is destroyed before the back end it refers to.
class FakeHostChannelTest : public ::testing::Test {
protected:
    FakeHostChannelTest() { StartMainTask(); }
    void SetUp() override {
        GetChannelMgr()->SetSink(&mgrSink);
        // The added 0xEE tells a reply from its request and shows that the back end produced it.
        backend.SetHandler("x.echo", [](const sim::SimRequest& r) {
            CBIBuffer reply = r.bufBody;
            reply.Append(uint8_t{0xEE});
            return std::optional(reply);
        });
    }
    void TearDown() override {
        // Runs what is already due before the sink is taken away.
        clock->Advance(0);
        GetChannelMgr()->SetSink(nullptr);
    }

    // Sends the way the device-net channel does; the cookie, or 0 when refused.
    uint32_t Send(const char* cmd, uint32_t seqWord, const CBIBuffer& frame, uint32_t tries = 1,
                  uint32_t timeoutMs = 5000) {
        uint32_t cookie = 0;
        // Cookies start at 1, which leaves 0 free to mean a refusal.
        return host.Send(cmd, seqWord, frame.GetBuffer(), static_cast<uint32_t>(frame.GetSize()), &cookie,
                         CBIBuffer{0xA2}, tries, timeoutMs, 1, 0)
                   ? cookie
                   : 0;
    }

    vx::ScopedManualClock clock;
    RecordingMgrSink mgrSink;
    sim::Backend backend;
    sim::FakeHostChannel host{backend};
};

// Two different commands, 6 and 0x31, draw on one cookie count. The sequence word belongs to the
// caller and must come back unchanged, with the sequence number in its upper half.
TEST_F(FakeHostChannelTest, AnswersOnItsThreadWithCookiesOneGreaterEachTime) {
    EXPECT_EQ(Send("x.echo", 6 + (1u << 16), CBIBuffer{1}), 1u);
    EXPECT_EQ(Send("x.echo", 6 + (2u << 16), CBIBuffer{2}), 2u);
    EXPECT_EQ(Send("x.echo", 0x31 + (1u << 16), CBIBuffer{3}), 3u);
    clock->Advance(0);

    const auto recvs = mgrSink.Recvs();
    ASSERT_EQ(recvs.size(), 3u);
    // With no delay the answers keep the order of sending: frame {1} returns as {1, 0xEE}, and so
    // on.
    for (size_t i = 0; i < recvs.size(); ++i) {
        EXPECT_EQ(recvs[i].strServiceCmd, "x.echo");
        EXPECT_EQ(recvs[i].bufBody, (CBIBuffer{uint8_t(i + 1), 0xEE}));
    }
    EXPECT_EQ(recvs[2].dwSeqWord, 0x31 + (1u << 16));
    EXPECT_EQ(host.Sent().at(1).bufA2, CBIBuffer{0xA2});
    EXPECT_EQ(host.GetCounters(), (Counters{.sent = 3, .answered = 3}));
}

// The first row allows 3 × 2000 = 6000 ms, so nothing may be reported at 5999 and one time-out
// must be there at 6000. The last row would give 3 × 500 = 1500 ms by the same sum, but its
// command has the fixed 10000.
TEST_F(FakeHostChannelTest, UnansweredRequestsTimeOutWhenTheHostWould) {
    host.SetDropAnswers(true);
    struct Row {
        const char* cmd;
        uint32_t tries, timeoutMs;
        uint64_t patienceMs;
    } rows[] = {
        {"x.echo", 3, 2000, 6000},
        {"x.echo", 1, 0, 0},
        {"im_msg.device_sharp", 1, 5000, 10000},  // the signalling commands: 10 tries, 1000 ms apart
        {"im_msg.multi_video", 3, 500, 10000},
    };
    uint32_t reported = 0;
    for (const Row& row : rows) {
        const uint32_t cookie = Send(row.cmd, 6, CBIBuffer{1}, row.tries, row.timeoutMs);
        // With a time of 0 there is no earlier moment to check, and 0 - 1 would wrap to a huge
        // advance.
        if (row.patienceMs > 0) {
            clock->Advance(row.patienceMs - 1);
            EXPECT_EQ(mgrSink.TimeOuts().size(), reported) << row.cmd << " timed out early";
        }
        clock->Advance(1);
        ASSERT_EQ(mgrSink.TimeOuts().size(), ++reported) << row.cmd;
        EXPECT_EQ(mgrSink.TimeOuts().back(), std::make_pair(cookie, sim::kHostTimeOutReason));
    }
    EXPECT_TRUE(mgrSink.Recvs().empty());
    EXPECT_EQ(host.GetCounters(), (Counters{.sent = 4, .dropped = 4, .timedOut = 4}));
}

// Both requests are sent at the same moment with a delay of 300 ms, so 299 must bring nothing and
// 300 only the one that was kept.
TEST_F(FakeHostChannelTest, DelayedAnswersWaitForTheClockAndCancelledOnesNeverCome) {
    host.SetAnswerDelayMs(300);
    const uint32_t kept = Send("x.echo", 6 + (1u << 16), CBIBuffer{1});
    const uint32_t cancelled = Send("x.echo", 6 + (2u << 16), CBIBuffer{2});
    host.Cancel(cancelled);
    host.Cancel(cancelled);  // no longer pending: not counted again
    clock->Advance(299);
    EXPECT_TRUE(mgrSink.Recvs().empty());
    clock->Advance(1);
    ASSERT_EQ(mgrSink.Recvs().size(), 1u);
    EXPECT_EQ(mgrSink.Recvs()[0].dwSeqWord, 6 + (1u << 16));
    host.Cancel(kept);  // already answered
    // Goes past the 5000 ms both requests were allowed. Their time-out jobs still run but find no
    // entry, so nothing is reported.
    clock->Advance(10000);
    EXPECT_TRUE(mgrSink.TimeOuts().empty());
    EXPECT_EQ(host.GetCounters(), (Counters{.sent = 2, .answered = 1, .cancelled = 1}));
}

// The refused send leaves no trace but its counter: it is not in Sent, and the next request still
// gets cookie 1.
TEST_F(FakeHostChannelTest, RefusesSendsWhenToldAndCanAnswerTwice) {
    host.SetFailSends(true);
    EXPECT_EQ(Send("x.echo", 6, CBIBuffer{1}), 0u);
    host.SetFailSends(false);
    host.SetDuplicateAnswers(true);
    EXPECT_EQ(Send("x.echo", 6, CBIBuffer{1}), 1u);
    clock->Advance(0);
    // Two frames reach the sink for one request, yet answered stays at 1.
    EXPECT_EQ(mgrSink.Recvs().size(), 2u);
    EXPECT_EQ(host.Sent().size(), 1u);
    EXPECT_EQ(host.GetCounters(), (Counters{.sent = 1, .refused = 1, .answered = 1}));
}

// The expected word is 23 + 5 × 65536 = 327703. No request was sent, so only the injected counter
// moves, and the push arrives through the sink's OnRecv.
TEST_F(FakeHostChannelTest, RelaysPushesUnderTheHostsSequenceWord) {
    host.InjectPush(5, CBIBuffer{7, 8, 9});
    clock->Advance(0);
    const auto recvs = mgrSink.Recvs();
    ASSERT_EQ(recvs.size(), 1u);
    EXPECT_EQ(recvs[0].dwSeqWord, 23 + (5u << 16));
    EXPECT_EQ(recvs[0].strServiceCmd, "im_push.msg_push");
    EXPECT_EQ(recvs[0].bufBody, (CBIBuffer{7, 8, 9}));
    EXPECT_EQ(host.GetCounters(), (Counters{.injected = 1}));
}

}  // namespace
