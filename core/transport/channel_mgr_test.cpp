/*
 * Drives the channel manager between a fake channel below and a fake sink above. Requests end up
 * in a ChannelLog, and events are raised from a separate thread through the sink pointer the
 * manager gave the channel, then compared as text lines that name the thread they arrived on. The
 * tests share the process-wide manager and rely on its initial state, so each needs a process of
 * its own. Those that don't start the main task run the setters and SendData directly on the test
 * thread.
 */
#include "core/transport/channel_mgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "core/messaging/read_report.h"
#include "core/session/app_info.h"
#include "core/testing/hex.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

using core::testing::Hex;

// One SendData call as the channel saw it. The bytes are copied, because the manager's frame is
// gone by the time a test looks at them.
struct Sent {
    std::string serviceCmd;
    uint32_t seqWord;
    CBIBuffer data;
    uint32_t tryCount;
    uint32_t timeoutMs;
    uint8_t reportTimeOut;
    uint32_t reserved;
};

// What a channel saw; outlives the channel, which the manager deletes.
struct ChannelLog {
    CBIIChannelExSink* sink = nullptr;
    std::vector<uint32_t> closes;
    int deleted = 0;
    std::vector<Sent> sent;
    // What the channel's SendData returns; a refused request is recorded in `sent` all the same.
    bool accept = true;
};

class FakeChannel : public CBIIChannelEx {
public:
    explicit FakeChannel(ChannelLog& log) : m_log(log) {}
    // Counting here lets a test tell that the manager deleted the channel, not merely closed it.
    ~FakeChannel() override { ++m_log.deleted; }
    void SetSink(CBIIChannelExSink* sink) override { m_log.sink = sink; }
    void Connect(uint32_t, uint16_t) override {}
    bool SendData(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                  uint32_t* cookie, uint32_t tryCount, uint32_t timeoutMs, uint8_t reportTimeOut,
                  uint32_t reserved) override {
        m_log.sent.push_back(
            {serviceCmd, seqWord, CBIBuffer(data, len), tryCount, timeoutMs, reportTimeOut, reserved});
        // A fixed, recognisable cookie, so a test can see that the manager passes the channel's
        // value through to its caller.
        if (cookie) *cookie = 77;
        return m_log.accept;
    }
    bool RemoveSend(uint32_t) override { return true; }
    void Close(uint32_t reason) override { m_log.closes.push_back(reason); }
    uintptr_t GetSocket() override { return 0; }

private:
    ChannelLog& m_log;
};

// The processor's side: one line per event, marked with the thread it ran on.
class FakeSink : public CBIChannelMgrSink {
public:
    // The bool prints as 1 or 0, so a successful connect reads "OnConnect(1)".
    void OnConnect(bool connected) override { Add("OnConnect(" + std::to_string(connected) + ")"); }
    bool OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* body, uint32_t len) override {
        Add("OnRecv(" + std::to_string(seqWord) + "," + Text(serviceCmd) + "," + vx::ToHex({body, len}) +
            ")");
        return true;
    }
    bool OnRecvPushMsg(uint32_t msgSeq, const char* serviceCmd, const uint8_t* body, uint32_t len) override {
        Add("OnRecvPushMsg(" + std::to_string(msgSeq) + "," + Text(serviceCmd) + "," +
            vx::ToHex({body, len}) + ")");
        return true;
    }
    void OnTimeOut(uint32_t cookie, int32_t reason) override {
        Add("OnTimeOut(" + std::to_string(cookie) + "," + std::to_string(reason) + ")");
    }
    void OnClose() override { Add("OnClose()"); }

    // Waits (real time, generously) for `count` events.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        // When the time runs out, the events so far are returned, and the caller's comparison
        // shows what is missing. A count of 0 is met at once, which makes WaitFor(0) a plain look
        // at the list.
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    // Keeps a null command distinguishable from an empty one in the expected lines.
    static std::string Text(const char* text) { return text ? text : "null"; }
    void Add(const std::string& event) {
        // Notify under the lock: the waiting test may destroy the sink as soon as it is released.
        std::lock_guard lock(m_mutex);
        // The suffix is worked out on the delivering thread, so an event that skipped the move to
        // "Main" fails the comparison.
        m_events.push_back(event + (IsOnMainTask() ? " on Main" : " off Main"));
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

TEST(ChannelMgrTest, EventsFromAnotherThreadReachTheSinkOnMainWithCopies) {
    StartMainTask();
    ChannelLog channelLog;
    CBIChannelMgr* mgr = GetChannelMgr();
    // Framing is off, so command and bytes should arrive exactly as the channel passed them.
    mgr->SetChannel(new FakeChannel(channelLog), 0);
    FakeSink sink;
    mgr->SetSink(&sink);
    ASSERT_EQ(channelLog.sink, mgr);

    vx::LogCapture log;
    CVXEvent gate;
    // Holding "Main" here guarantees that the buffers are overwritten before any event is handled.
    // A manager that kept the channel's pointers instead of copies would deliver the later
    // contents.
    GetMainTask()->Post([&gate] { gate.Wait(); });  // the events queue up behind this
    std::thread socketThread([events = channelLog.sink] {
        uint8_t body[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        char cmd[] = "im_push.msg_push";
        events->OnConnect(1);
        // 0x00020001 is the 131073 in the expected line.
        events->OnRecv(0x00020001, cmd, body, sizeof body, false);
        std::memset(body, 0xee, sizeof body);  // the channel reuses its buffers at once
        std::memset(cmd, 'x', sizeof cmd - 1);
        // This event must show the x's and 0xee bytes written just before it, though the body is
        // zeroed right after; the OnRecv above must still show the original command and 00 to 09.
        events->OnRecvPushMsg(11, 22, 33, 44, 0x210, cmd, body, sizeof body, false);
        std::memset(body, 0, sizeof body);
        events->OnTimeOut(7, 1);
        events->OnClose();
    });
    socketThread.join();
    // All five calls have returned and nothing has been delivered, so none ran on the socket
    // thread.
    EXPECT_TRUE(sink.WaitFor(0).empty());
    gate.Signal();

    const std::vector<std::string> expected = {
        "OnConnect(1) on Main",
        "OnRecv(131073,im_push.msg_push,00010203040506070809) on Main",
        "OnRecvPushMsg(33,xxxxxxxxxxxxxxxx,eeeeeeeeeeeeeeeeeeee) on Main",
        "OnTimeOut(7,1) on Main",
        "OnClose() on Main",
    };
    // Besides the contents this checks the order: the events must arrive as they were raised.
    EXPECT_EQ(sink.WaitFor(expected.size()), expected);
    // The channel passed freeData false, yet the log shows 1, because the line is written by the
    // posted call, which owns its copies.
    EXPECT_TRUE(
        log.Contains("CBIChannelMgr::OnRecvPushMsg receive push msg,from uin2:11, to uin:22, msgseq:33, "
                     "uid:44, msgtype:0x210, bNeedFreeMem:1",
                     "smartdevice.channel_mgr"));
    // Unframed pushes are handed to the read report.
    core::RunOnMain([] { EXPECT_EQ(GetReadReport()->GetWaitingCount(), 1u); });
}

TEST(ChannelMgrTest, SetChannelReplacesOnlyAnotherChannel) {
    CBIChannelMgr* mgr = GetChannelMgr();
    // A fresh manager has framing on and no channel.
    EXPECT_TRUE(mgr->IsSSO());
    EXPECT_EQ(mgr->GetChannel(), nullptr);

    ChannelLog first, second;
    auto* channel = new FakeChannel(first);
    mgr->SetChannel(channel, 0);
    EXPECT_FALSE(mgr->IsSSO());
    EXPECT_EQ(first.sink, mgr);

    // Asks for framing on the channel already installed: the flag must stay off, and the channel
    // must be neither closed nor deleted.
    mgr->SetChannel(channel, 1);
    EXPECT_FALSE(mgr->IsSSO());
    EXPECT_TRUE(first.closes.empty());
    EXPECT_EQ(first.deleted, 0);

    auto* other = new FakeChannel(second);
    mgr->SetChannel(other, 1);
    // The replaced channel is closed exactly once, with reason 1, and then deleted.
    EXPECT_EQ(first.closes, std::vector<uint32_t>{1});
    EXPECT_EQ(first.deleted, 1);
    EXPECT_EQ(mgr->GetChannel(), other);
    EXPECT_TRUE(mgr->IsSSO());
    EXPECT_EQ(second.sink, mgr);
}

TEST(ChannelMgrTest, SendDataPassesPacketsUnframedWhenSSOIsOff) {
    CBIChannelMgr* mgr = GetChannelMgr();
    const CBIBuffer packet = Hex("020304");
    uint32_t cookie = 0;
    EXPECT_FALSE(
        mgr->SendData("svc.cmd", packet.GetBuffer(), 3, &cookie, 0x0102, 0x0304, 3, 5000));  // no channel

    ChannelLog channelLog;
    mgr->SetChannel(new FakeChannel(channelLog), 0);
    // The two trailing 9s are the extra words; they must not turn up at the channel, whose
    // reserved word stays 0.
    ASSERT_TRUE(mgr->SendData("svc.cmd", packet.GetBuffer(), 3, &cookie, 0x0102, 0x0304, 3, 5000, 9, 9));
    EXPECT_EQ(cookie, 77u);
    ASSERT_EQ(channelLog.sent.size(), 1u);
    const Sent& sent = channelLog.sent[0];
    EXPECT_EQ(sent.serviceCmd, "svc.cmd");
    // wSeq 0x0304 sits in the upper half, wCmd 0x0102 in the lower.
    EXPECT_EQ(sent.seqWord, 0x03040102u);
    EXPECT_EQ(sent.data, packet);
    EXPECT_EQ(sent.tryCount, 3u);
    EXPECT_EQ(sent.timeoutMs, 5000u);
    EXPECT_EQ(sent.reportTimeOut, 1);
    EXPECT_EQ(sent.reserved, 0u);

    // An empty command, null data and zero length are each refused before the channel is asked.
    EXPECT_FALSE(mgr->SendData("", packet.GetBuffer(), 3, &cookie, 1, 1, 1, 0));
    EXPECT_FALSE(mgr->SendData("svc.cmd", nullptr, 3, &cookie, 1, 1, 1, 0));
    EXPECT_FALSE(mgr->SendData("svc.cmd", packet.GetBuffer(), 0, &cookie, 1, 1, 1, 0));
    channelLog.accept = false;
    EXPECT_FALSE(mgr->SendData("svc.cmd", packet.GetBuffer(), 3, &cookie, 1, 1, 1, 0));
    // Two entries are the first request and the one the channel refused; the three invalid calls
    // left no trace.
    EXPECT_EQ(channelLog.sent.size(), 2u);
}

// The enciphered part of a request frame whose tiny id is 0 ("0"): after 19 bytes of outer head
// plus the ticket.
CBIBuffer OpenRequest(const Sent& sent, size_t ticketLen, const CBIBuffer& key) {
    // With the two-byte ticket of the second request the enciphered part starts at byte 21.
    const size_t outer = 19 + ticketLen;
    CBIBuffer opened;
    // If deciphering fails, the test goes on with whatever `opened` holds; the caller checks the
    // size before reading its tail.
    EXPECT_TRUE(ek_symmetry_decrypt2(CBIBuffer(sent.data.GetBuffer() + outer, sent.data.GetSize() - outer),
                                     &key, opened));
    return opened;
}

TEST(ChannelMgrTest, FramesBothWaysWhenSSOIsOn) {
    const CBIBuffer initialKey = Hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    // The setting has to be written before the first GetChannelMgr call, because the constructor
    // stores the initial key for good.
    vx::Settings::Instance().Set("sso.initial_key", vx::ToHex(initialKey.Span()));
    const CBIBuffer sessionKey = Hex("00112233445566778899aabbccddeeff");
    StartMainTask();
    CBIChannelMgr* mgr = GetChannelMgr();
    ChannelLog channelLog;
    mgr->SetChannel(new FakeChannel(channelLog), 1);
    FakeSink sink;
    mgr->SetSink(&sink);

    // Before the login: key type 2, no ticket, the initial key.
    const CBIBuffer packet = Hex("020304");
    uint32_t cookie = 0;
    // SendData belongs on "Main", so the call is run there and its result carried back to the test
    // thread.
    const auto send = [&] {
        bool sent = false;
        core::RunOnMain([&] {
            sent = mgr->SendData("im_msg.msg_send", packet.GetBuffer(), 3, &cookie, 0x0102, 0x0304, 1, 5000);
        });
        return sent;
    };
    ASSERT_TRUE(send());
    // From here on requests carry the ticket and are enciphered with the session key.
    mgr->SetSSOInfo(Hex("c1c2"), sessionKey, Hex("d1"));
    ASSERT_TRUE(send());
    ASSERT_EQ(channelLog.sent.size(), 2u);
    // Byte 8 is the key type, followed by a big-endian length that counts its own four bytes: 4
    // means an empty ticket.
    EXPECT_EQ(vx::ToHex({channelLog.sent[0].data.GetBuffer() + 8, 5}), "0200000004");
    // Key type 1, then length 6, which is four length bytes plus the two of the ticket.
    EXPECT_EQ(vx::ToHex({channelLog.sent[1].data.GetBuffer() + 8, 7}), "0100000006c1c2");
    const struct {
        size_t ticketLen;
        const CBIBuffer& key;
    } requests[] = {{0, initialKey}, {2, sessionKey}};
    for (size_t i = 0; i < 2; ++i) {
        const CBIBuffer plain = OpenRequest(channelLog.sent[i], requests[i].ticketLen, requests[i].key);
        ASSERT_GE(plain.GetSize(), 7u);
        // The packet closes the plain text behind a length that includes itself: 4 + 3 = 7.
        EXPECT_EQ(vx::ToHex({plain.GetBuffer() + plain.GetSize() - 7, 7}), "00000007020304");
    }

    // Replies: key type 1 under the session key, key type 2 under the initial key, and garbage.
    const CBIBuffer part =
        Hex("00000023 03040102 00000000 00000004 0000000b 7376632e636d64 00000004 00000000"
            "00000007 112233");
    // Seals `part` under the given key and puts an outer head before it. The lengths inside `part`
    // count themselves: 0x23 is 35, made of four words (16), the command with its length (4 + 7)
    // and two more words (8); the body's 7 is 4 + 3.
    auto reply = [&part](uint8_t keyType, const CBIBuffer& key) {
        CBIBuffer sealed;
        EXPECT_TRUE(ek_symmetry_encrypt2(part, &key, sealed));
        CBIBuffer frame = Hex("00000000 00000000 00 00 00000004");
        // Byte 8 of the outer head tells the manager which of its two keys opens the reply.
        frame[8] = keyType;
        frame.Append(sealed);
        // The total length goes into the last byte of the big-endian first word, which is enough
        // while the frame stays below 256 bytes.
        frame[3] = static_cast<uint8_t>(frame.GetSize());
        return frame;
    };
    CBIBuffer first = reply(1, sessionKey), second = reply(2, initialKey), garbage = Hex("0102");
    char cmd[] = "channel.cmd";
    vx::LogCapture log;
    std::thread socketThread([&] {
        // The 999 and "channel.cmd" are decoys: with framing on, the sink must get the frame's
        // 0x03040102, which is 50594050, and "svc.cmd".
        channelLog.sink->OnRecv(999, cmd, first.GetBuffer(), static_cast<uint32_t>(first.GetSize()), false);
        // Here the 5 must survive, as a push keeps the channel's msgSeq even when framed.
        channelLog.sink->OnRecvPushMsg(1, 2, 5, 6, 0x210, cmd, second.GetBuffer(),
                                       static_cast<uint32_t>(second.GetSize()), false);
        channelLog.sink->OnRecv(999, cmd, garbage.GetBuffer(), 2, false);
    });
    socketThread.join();
    const std::vector<std::string> expected = {
        "OnRecv(50594050,svc.cmd,112233) on Main", "OnRecvPushMsg(5,svc.cmd,112233) on Main",
        "OnRecv(0,,) on Main",  // a malformed frame reaches the processor as an empty body
    };
    // The garbage reply is last, so once its event is in, the push has been handled and the log
    // check below is conclusive.
    EXPECT_EQ(sink.WaitFor(expected.size()), expected);
    EXPECT_FALSE(log.Contains("", "smartdevice.readreport"));  // framed pushes are not reported
    vx::Settings::Instance().Clear();
}

}  // namespace
