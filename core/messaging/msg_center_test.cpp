// The message centre on its own: "Main" is not started, so everything runs in place on the test
// thread, and no channel is installed, so pushes arrive in the SSO layout and server sends fail.
#include "core/messaging/msg_center.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/app_notify.h"
#include "core/hub.h"
#include "core/testing/hex.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

// Protobuf fields written by hand.
std::string Varint(uint64_t v) {
    std::string out;
    // Seven bits go out at a time, lowest first, and the cast to char cuts off everything above
    // bit 7. For 0x231 the loop emits 0xB1 (0x31 with the continuation bit) and leaves v = 4,
    // which goes out as the final byte 0x04.
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
    return out + static_cast<char>(v);
}
// Wire type 0 (varint) needs no bits of its own in the tag, so the tag is just the shifted field
// number.
std::string V(uint32_t field, uint64_t value) { return Varint(field << 3) + Varint(value); }
// Wire type 2, length-delimited; it serves strings and nested messages alike. B(2, "ck") gives the
// bytes 0x12, 0x02, 'c', 'k'.
std::string B(uint32_t field, const std::string& bytes) {
    return Varint(field << 3 | 2) + Varint(bytes.size()) + bytes;
}

// A pushed CC message in the SSO layout: {1: {1 head, 2 body}, 2 cookie}.
std::string Push(uint32_t subType, uint32_t seq, uint32_t random, const std::string& cookie) {
    // Sub type, sequence and random are the parts the tests vary; the type stays 0x231 (561 in the
    // logged entries).
    const std::string type = V(1, 0x231) + V(2, subType) + V(3, seq) + V(4, random) + V(5, 1000);
    const std::string head = B(1, type) + B(2, B(2, V(1, 555) + V(2, 777)));
    // An empty cookie leaves field 2 out altogether instead of writing it with length 0. The tests
    // rely on this to get a push that asks for no acknowledgement.
    return B(1, B(1, head) + B(2, B(2, "body"))) + (cookie.empty() ? "" : B(2, cookie));
}

// Several sinks write to one shared log, so a test sees the order between them as well as the
// calls themselves. An entry looks like "first:561/9:body".
class RecordingSysSink : public ISysDevMsgSink {
public:
    explicit RecordingSysSink(std::vector<std::string>& log, const char* name) : m_log(log), m_name(name) {}
    void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) override {
        m_log.push_back(m_name + ":" + std::to_string(type) + "/" + std::to_string(subType) + ":" +
                        std::string(packet->bufBody.View()));
    }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Keeps the sub types of the messages for which no sink was registered.
class UnhandledNotify : public CAppNotify {
public:
    void OnUnhandledSysDevMsg(const DEVMSG::tagMsgPacket* packet) override {
        subTypes.push_back(packet->stHead.dwSubType);
    }
    std::vector<uint32_t> subTypes;
};

// What OnRecv handed back for one push. An empty `reply` means that nothing is to be sent, and
// `codec` is then not to be used.
struct Outcome {
    CRefPtr<tag_pt_cs_rq> reply;
    CBICmdCodec* codec = nullptr;
};

class MsgCenterPushTest : public ::testing::Test {
protected:
    Outcome Deliver(const std::string& body, const char* cmd = "im_push.msg_push") {
        CRefPtr<tag_pt_cs_svrpush> push(new tag_pt_cs_svrpush, false);
        push->bufPushBody = CBIBuffer(std::string_view(body));
        // Starts as null, so a push that is dropped leaves an empty `reply` in the outcome.
        tag_pt_cs_rq* reply = nullptr;
        Outcome out;
        center.OnRecv(cmd, push.get(), &reply, &out.codec);
        // The out parameter is a raw pointer to an object made with `new` (see the handler further
        // down), so the smart pointer takes it over here and the caller need not release it.
        out.reply = CRefPtr<tag_pt_cs_rq>(reply, false);
        return out;
    }
    // What the processor would send back for the push.
    static std::string AckBytes(const Outcome& out) {
        // Dereferences the codec unchecked, which is why the tests assert that there is a reply
        // before they call this.
        CBIBuffer bytes;
        EXPECT_TRUE(out.codec->EncodeRequest(out.reply.get(), bytes));
        return std::string(bytes.View());
    }

    // Declared before the centre, so manual time is in force when the centre is constructed and
    // until after it is destroyed.
    vx::ScopedManualClock clock;
    CMsgCenter center;
    std::vector<std::string> log;
    // Both sinks hold a reference to `log`, so `log` has to be declared above them.
    RecordingSysSink first{log, "first"}, second{log, "second"};
};

TEST_F(MsgCenterPushTest, MessagesReachTheirSinksOnceInOrderAndDuplicatesAreOnlyAcknowledged) {
    center.RegSysDevMsgSink(0x231, 9, &first);
    center.RegSysDevMsgSink(0x231, 9, &second);
    center.RegSysDevMsgSink(0x231, 9, &first);  // registered once
    // No message of sub type 7 is pushed here; an entry from this registration would show that the
    // sub type was ignored in the lookup.
    center.RegSysDevMsgSink(0x231, 7, &second);

    // 0x10005 keeps 5 in its low 16 bits, so the later push with sequence 5 and the same random
    // counts as the same message.
    const Outcome fresh = Deliver(Push(9, 0x10005, 42, "ck"));  // the check uses the low 16 bits
    EXPECT_EQ(log, (std::vector<std::string>{"first:561/9:body", "second:561/9:body"}));
    ASSERT_TRUE(fresh.reply);
    EXPECT_EQ(AckBytes(fresh), B(2, "ck"));

    // The passing of this much time must not turn the repeat into a new message.
    clock->Advance(100000);
    // The sinks stay silent, yet the cookie is returned again: a sender that missed the first
    // acknowledgement still gets one.
    const Outcome repeated = Deliver(Push(9, 5, 42, "ck"));
    EXPECT_EQ(log.size(), 2u);
    ASSERT_TRUE(repeated.reply);
    EXPECT_EQ(AckBytes(repeated), B(2, "ck"));

    Deliver(Push(9, 6, 42, ""));  // another sequence number: new; no cookie: no acknowledgement
    EXPECT_EQ(log.size(), 4u);
    EXPECT_FALSE(Deliver(Push(9, 7, 42, "")).reply);
}

// A back end replaying frames must not flood the log: each message's repeats warn once.
TEST_F(MsgCenterPushTest, AReplayFloodWarnsOncePerMessage) {
    center.RegSysDevMsgSink(0x231, 9, &first);
    vx::LogCapture capture;
    for (uint32_t message : {5u, 6u}) {
        // Of the 100 deliveries of one message, the first reaches the sink, the second warns and
        // the other 98 are logged at detail level.
        for (int i = 0; i < 100; ++i) Deliver(Push(9, message, 42, "ck"));
    }
    EXPECT_EQ(log.size(), 2u);
    std::map<int, size_t> linesByLevel;
    for (const vx::LogRecord& r : capture.Records()) {
        if (r.text.find("[CMsgCenter::OnServerPushMsg] repeated message") != std::string::npos)
            ++linesByLevel[r.level];
    }
    // Comparing the whole map also catches lines logged at a level that is not expected.
    EXPECT_EQ(linesByLevel, (std::map<int, size_t>{{VXLOG_WARNING, 2}, {VXLOG_DETAIL, 2 * 98}}));
}

TEST_F(MsgCenterPushTest, AMessageWithoutSinkGoesToTheNotificationAndIsAcknowledged) {
    UnhandledNotify notify;
    // The notification is set globally while `notify` lives on this stack, so it has to be reset
    // before the test returns.
    SetAppNotify(&notify);
    // Nothing is registered for 0x55. The message still counts as handled, so its cookie is
    // acknowledged and the back end need not repeat it.
    const Outcome out = Deliver(Push(0x55, 1, 1, "ck"));
    SetAppNotify(nullptr);
    EXPECT_EQ(notify.subTypes, std::vector<uint32_t>{0x55});
    EXPECT_TRUE(out.reply);
}

TEST_F(MsgCenterPushTest, UnreadablePushesAreDroppedAndPacketlessOnesOnlyAcknowledged) {
    center.RegSysDevMsgSink(0x231, 9, &first);
    EXPECT_FALSE(Deliver("\x0b\x01").reply);  // a group start does not parse
    EXPECT_FALSE(Deliver("").reply);
    // Only the cookie field is present, without field 1. The push parses, so it is acknowledged,
    // but there is nothing to give to a sink.
    const Outcome packetless = Deliver(B(2, "ck"));
    ASSERT_TRUE(packetless.reply);
    EXPECT_EQ(AckBytes(packetless), B(2, "ck"));
    EXPECT_TRUE(log.empty());
}

TEST_F(MsgCenterPushTest, OtherCommandsGoToTheirHandlerOrAreDroppedWithoutReply) {
    struct Handler : IServerPushMsgSink {
        void OnServerPushMsg(const char* cmd, tag_pt_cs_svrpush*, tag_pt_cs_rq** reply,
                             CBICmdCodec**) override {
            // `*reply` is written without a check, so the raw push below, which passes null, would
            // crash if it got as far as this handler.
            commands.push_back(cmd);
            *reply = new tag_pt_cs_rq;
        }
        std::vector<std::string> commands;
    } older, handler;
    center.RegPushCmdHandler("svc.kick", &older);
    center.RegPushCmdHandler("svc.kick", &handler);  // replaces the first
    EXPECT_TRUE(Deliver("x", "svc.kick").reply);
    EXPECT_FALSE(Deliver("x", "svc.unknown").reply);
    CRefPtr<tag_pt_cs_svrpush> raw(new tag_pt_cs_svrpush, false);
    center.OnRecv("svc.kick", raw.get(), nullptr, nullptr);  // a raw push takes no reply: ignored
    EXPECT_TRUE(older.commands.empty());
    // A single entry covers two things: the replaced handler heard nothing, and the raw push was
    // not passed on.
    EXPECT_EQ(handler.commands, std::vector<std::string>{"svc.kick"});
}

// ---- Sends ----

class RecordingSendSink : public DEVMSG::ISendCCSink, public DEVMSG::ISendCSSink {
public:
    // Null data is recorded as empty text, so a failed send reads "cc:<result>:".
    void OnSendCCMsgResult(uint32_t result, const uint8_t* data, uint32_t len,
                           DEVMSG::tagMsgPacket*) override {
        results.push_back("cc:" + std::to_string(result) + ":" +
                          std::string(data ? reinterpret_cast<const char*>(data) : "", len));
    }
    void OnSendCSMsgResult(uint32_t result, const uint8_t*, uint32_t, bi_str_utf8 cmd,
                           DEVMSG::tagMsgPacket*) override {
        results.push_back("cs:" + std::to_string(result) + ":" + cmd);
    }
    std::vector<std::string> results;
};

// The return value and the callback exclude each other: false means that the sink hears nothing,
// true that it hears one result, even when that result is a failure.
TEST(MsgCenterSendTest, RefusedPacketsReportNothingAndUnstartedSendsReportOnce) {
    CMsgCenter center;
    RecordingSendSink sink;
    CRefPtr<DEVMSG::tagMsgPacket> packet(new DEVMSG::tagMsgPacket, false);
    EXPECT_FALSE(center.SendCCMsg(nullptr, &sink));
    EXPECT_FALSE(center.SendCCMsg(packet.get(), &sink));  // receiver 0
    EXPECT_FALSE(center.SendCSMsg("", packet.get(), &sink, 0));
    EXPECT_TRUE(sink.results.empty());

    packet->stHead.dwToUin = 99;
    packet->stHead.dwRouteFlags = DEVMSG::kRouteLan;  // the local network carries nothing
    // The send is accepted and fails at once, so the result 131073 (0x20001) is in the sink before
    // the call returns.
    EXPECT_TRUE(center.SendCCMsg(packet.get(), &sink));
    EXPECT_EQ(sink.results, std::vector<std::string>{"cc:131073:"});
    // The packet passed in is the one read back: after the send its head holds the type, a nonzero
    // sequence and the alternative client type.
    EXPECT_EQ(packet->stHead.dwMsgType, 0x231u);
    EXPECT_NE(packet->stHead.wCSSeq, 0u);
    EXPECT_EQ(packet->stHead.dwAltClientType, 4u);
}

TEST(MsgCenterSendTest, RepliesAndTimeOutsReachTheSinkOfTheirContext) {
    CMsgCenter center;
    RecordingSendSink sink;
    CRefPtr<DEVMSG::tagCSReqMsgPack> context(new DEVMSG::tagCSReqMsgPack, false);
    context->pPacket = CRefPtr<DEVMSG::tagMsgPacket>(new DEVMSG::tagMsgPacket, false);
    context->pCSSink = &sink;
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    request->strServiceCmd = "svc.raw";
    CRefPtr<DEVMSG::tag_pt_cssend_rs> reply(new DEVMSG::tag_pt_cssend_rs, false);
    reply->dwResult = 7;

    // Without a context there is no sink to find, so this reply must pass without a report or a
    // crash.
    center.OnReply(reply.get(), request.get());  // no context yet
    request->SetContext(context.get());
    center.OnReply(reply.get(), request.get());
    // A time-out has no result of its own from the server; the sink gets 131074 (0x20002) with the
    // command of the request.
    center.OnTimeOut(request.get());
    request->strServiceCmd.clear();
    center.OnTimeOut(request.get());  // a request without service command is not a message
    // Four calls leave two entries: the one without context and the one without command add
    // nothing.
    EXPECT_EQ(sink.results, (std::vector<std::string>{"cs:7:svc.raw", "cs:131074:svc.raw"}));
}

}  // namespace
