/*
 * Drives a CBICSProcessor against a fake host channel and a simulated back end, under a manual
 * clock that moves when a test advances it. A request goes from the processor through the host to
 * a back end handler, and its outcome is recorded by the sink as a reply or a timeout. Frames that
 * belong to no waiting request are recorded by the receiver instead. Tests set the handlers and
 * host switches first, then send, then call Settle or advance the clock before they read the
 * records. The last test replaces the fake host with a sender that answers from inside its own
 * Send.
 */
#include "core/transport/cs_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/testing/cs_sink_doubles.h"
#include "core/testing/current_processor.h"
#include "core/testing/hex.h"
#include "core/testing/test_cmd_codec.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/cipher.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "sim/backend.h"
#include "sim/cs_packet.h"
#include "sim/fake_host_channel.h"

namespace {

using core::testing::CountingNetBrokenSink;
using core::testing::Hex;
using core::testing::RecordingCSSink;
using core::testing::RecordingReceiver;
using core::testing::TestCmdCodec;
using core::testing::TestCmdRq;
using core::testing::TestCmdRs;

using Kinds = std::vector<std::string>;

constexpr uint16_t kTestCmd = 0x31;
constexpr const char* kCsCmd = "test.cs_cmd";
constexpr const char* kPbCmd = "test.pb_cmd";
constexpr uint64_t kSessionDin = 0x1122334455667788ULL;
// As the device argument of IsRequestPending, all ones matches whatever device id the request has;
// the table of pending requests below checks it against a request for 0x55.
constexpr uint64_t kAnyDevice = ~0ULL;

// Big-endian, the order AnswerCsRequests reads back: 0x01020304 becomes 01 02 03 04.
CBIBuffer U32Body(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The processor on the device-net channel, the fake host channel in front of the simulated back end.
class CsProcessorTest : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the manual clock and the host are
    // already there when "Main" starts.
    CsProcessorTest() { StartMainTask(); }

    void SetUp() override {
        processor = core::testing::CurrentCSProcessor();
        ASSERT_TRUE(processor->Start());
    }
    // Runs what is still due while the sink, receiver and back end are alive to take it.
    void TearDown() override { Settle(); }

    // Lets work that is due now run without moving time. A timeout seen after Settle alone
    // therefore comes from an answer or a call, not from waiting.
    void Settle() { clock->Advance(0); }

    // Builds a request that goes out unenciphered with default tries and timeout. Tests change
    // bEncrypt, cTryCount or dwTimeout on the result before they send it.
    static CRefPtr<TestCmdRq> CsRequest(uint32_t value, uint64_t din = 0) {
        CRefPtr<TestCmdRq> rq(new TestCmdRq, false);
        rq->wCmd = kTestCmd;
        rq->strServiceCmd = kCsCmd;
        rq->ddwDin = din;
        rq->dwValue = value;
        return rq;
    }
    static CRefPtr<tag_pt_cs_rq> PbRequest() { return CRefPtr<tag_pt_cs_rq>(new tag_pt_cs_rq, false); }

    // The command and body are fixed, so tests tell requests apart by pointer and sink. The
    // request's own wCmd is left unset, and the tests find it under command 6.
    bool SendPb(tag_pt_cs_rq* rq, CBICSSenderSink* to) {
        return processor->SendDataWithPB(rq, kPbCmd, Hex("0a0107"), to);
    }

    // CS requests are answered with their value plus one, under the session's device id.
    void AnswerCsRequests(uint64_t replyDin = 0) {
        // The handler is kept by the back end after this method returns, so it holds its own copy
        // of replyDin.
        backend.SetHandler(kCsCmd, [replyDin](const sim::SimRequest& r) -> std::optional<CBIBuffer> {
            auto packet = sim::ParseCsRequest(r.bufBody);
            // With no answer from the handler the request is left to time out, so a malformed
            // request shows up as a missing reply.
            if (!packet || packet->bufBody.GetSize() != 4) return std::nullopt;
            // Each byte is widened before the shift, because a top byte of 0x80 or more would not
            // fit a signed int once shifted by 24.
            const uint32_t v = uint32_t(packet->bufBody[0]) << 24 | uint32_t(packet->bufBody[1]) << 16 |
                               uint32_t(packet->bufBody[2]) << 8 | packet->bufBody[3];
            // Adding one tells a real answer from an echo: 0x01020304 comes back as 0x01020305.
            // Command and sequence are copied from the request so that the processor can match the
            // two.
            return sim::BuildCsReply(packet->wCmd, packet->wSeq, replyDin, U32Body(v + 1));
        });
    }

    vx::ScopedManualClock clock;  // before "Main" and the host's task
    RecordingCSSink sink;         // outlives the host, which may still answer
    RecordingReceiver receiver;
    sim::Backend backend;
    // Refers to the back end, so it is declared after it and destroyed before it.
    sim::FakeHostChannel host{backend};
    TestCmdCodec codec;
    // Not owned here. SetCSProcessor deletes the processor it replaces, so a test that installs
    // another must go on with its own pointer.
    CBICSProcessor* processor = nullptr;
};

TEST_F(CsProcessorTest, ProtobufReplyComesThroughTheHostAndReachesTheSinkOnMain) {
    backend.SetHandler(kPbCmd, [](const sim::SimRequest&) { return std::optional(Hex("12026f6b")); });
    auto rq = PbRequest();
    ASSERT_TRUE(SendPb(rq.get(), &sink));
    Settle();

    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strServiceCmd, kPbCmd);
    // The word holds the command in its low half and the sequence number in its high half: 6 +
    // 65536 = 65542 is command 6, sequence 1, the same pair the event reports below.
    EXPECT_EQ(sent[0].dwSeqWord, 6u + (1u << 16));
    EXPECT_EQ(sent[0].bufFrame, Hex("0a0107"));  // unframed body
    EXPECT_EQ(sent[0].dwTryCount, 1u);

    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].bReply);
    EXPECT_TRUE(events[0].bOnMain);
    EXPECT_EQ(events[0].pRequest, rq.get());
    EXPECT_EQ(events[0].wCmd, 6);
    EXPECT_EQ(events[0].wSeq, 1);
    EXPECT_EQ(events[0].bufBody, Hex("12026f6b"));
    // The entry must be gone once the reply is delivered, or the same request could end a second
    // time.
    EXPECT_FALSE(processor->IsRequestPending(6, kAnyDevice, nullptr));
}

TEST_F(CsProcessorTest, CsPacketReplyIsDecodedByTheRequestsCodec) {
    AnswerCsRequests();
    auto rq = CsRequest(0x01020304);
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));
    Settle();

    auto packet = sim::ParseCsRequest(host.Sent().at(0).bufFrame);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->wCmd, kTestCmd);
    EXPECT_EQ(packet->wSeq, 1);
    EXPECT_EQ(packet->bufBody, U32Body(0x01020304));

    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    // The cast succeeds only if the codec passed to SendData built the reply object.
    auto* reply = dynamic_cast<TestCmdRs*>(events[0].pReply.get());
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->dwValue, 0x01020305u);
    EXPECT_EQ(reply->wCmd, kTestCmd);
    EXPECT_EQ(reply->wSeq, 1);
}

// Whatever the back end answers, the request ends in exactly one outcome.
struct ReplyCase {
    const char* name;
    // Gets the parsed request, so a case can copy its command and sequence and then spoil just one
    // thing.
    std::function<std::optional<CBIBuffer>(const sim::CsRequestPacket&)> answer;
    // Makes the host relay the back end's answer twice.
    bool duplicate;
    Kinds expected;
};

// GoogleTest calls this to show the parameter in its messages; without it, it would fall back to
// dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CsReplyOutcomeTest : public CsProcessorTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(CsReplyOutcomeTest, EndsTheRequestOnce) {
    const ReplyCase& c = GetParam();
    // Capturing by reference is enough here, since the parameter lives as long as the test.
    backend.SetHandler(kCsCmd, [&c](const sim::SimRequest& r) -> std::optional<CBIBuffer> {
        auto packet = sim::ParseCsRequest(r.bufBody);
        if (!packet) return std::nullopt;
        return c.answer(*packet);
    });
    host.SetDuplicateAnswers(c.duplicate);
    auto rq = CsRequest(7);
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));
    // No time passes, so the "timeout" of the bad-answer cases is the processor ending the request
    // as soon as it refuses the answer, long before the host would give up.
    Settle();
    EXPECT_EQ(sink.Kinds(), c.expected);
    EXPECT_FALSE(processor->IsRequestPending(kTestCmd, kAnyDevice, nullptr));
}

// The bad answers fail at successive depths: two bytes are no packet at all, a changed end byte
// breaks the framing, device id 99 does not fit a request sent with 0, and a 2-byte body is too
// short for the codec's 4-byte value. "SentTwice" expects one reply, because the first copy
// already ended the request.
INSTANTIATE_TEST_SUITE_P(
    Replies, CsReplyOutcomeTest,
    ::testing::Values(ReplyCase{"Good",
                                [](auto& p) { return sim::BuildCsReply(p.wCmd, p.wSeq, 0, U32Body(8)); },
                                false,
                                {"reply"}},
                      ReplyCase{"SentTwice",
                                [](auto& p) { return sim::BuildCsReply(p.wCmd, p.wSeq, 0, U32Body(8)); },
                                true,
                                {"reply"}},
                      ReplyCase{"OtherDevice",
                                [](auto& p) { return sim::BuildCsReply(p.wCmd, p.wSeq, 99, U32Body(8)); },
                                false,
                                {"timeout"}},
                      ReplyCase{"BrokenEndByte",
                                [](auto& p) {
                                    CBIBuffer b = sim::BuildCsReply(p.wCmd, p.wSeq, 0, U32Body(8));
                                    // Overwrites the 0x03 that closes the packet; length, head and
                                    // body stay right.
                                    b[b.GetSize() - 1] = 0x04;
                                    return std::optional(b);
                                },
                                false,
                                {"timeout"}},
                      ReplyCase{"BodyTooShortForTheCodec",
                                [](auto& p) { return sim::BuildCsReply(p.wCmd, p.wSeq, 0, Hex("0102")); },
                                false,
                                {"timeout"}},
                      ReplyCase{
                          "TwoBytes", [](auto&) { return std::optional(Hex("0203")); }, false, {"timeout"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsProcessorTest, ReplyUnderAnAlreadySeenSequenceWordStillEndsTheRequest) {
    // A frame under the word the next protobuf request will get is taken as a push and remembered.
    host.InjectRecv(6 + (1u << 16), "test.push", Hex("0a0101"));
    // The injected frame has to be handled before the request is sent; otherwise it could arrive
    // while the request is waiting and be taken for its answer.
    Settle();
    backend.SetHandler(kPbCmd, [](const sim::SimRequest&) { return std::optional(Hex("0a0102")); });
    auto rq = PbRequest();
    ASSERT_TRUE(SendPb(rq.get(), &sink));
    Settle();
    // The answer repeats word 65542 and so is not delivered as a reply, yet the request must not
    // be left hanging: its sink hears a timeout at once, with no clock step.
    EXPECT_EQ(sink.Kinds(), Kinds{"timeout"});
}

// A request the host gets no answer for times out after its tries × timeout on the host's side.
class CsNoAnswerTest : public CsProcessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CsNoAnswerTest, TimesOutAfterItsTries) {
    // True: the back end answers and the host drops the answer. False: no handler is set, so the
    // back end counts an unknown command. The request's sink must not be able to tell the two
    // apart.
    const bool knownCommand = GetParam();
    if (knownCommand) {
        AnswerCsRequests();
        host.SetDropAnswers(true);
    }
    auto rq = CsRequest(1);
    // Three tries of 2000 ms make 6000 ms. At 5999 the sink has heard nothing, and the next
    // millisecond brings the timeout.
    rq->cTryCount = 3;
    rq->dwTimeout = 2000;
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));
    clock->Advance(5999);
    EXPECT_TRUE(sink.Kinds().empty());
    clock->Advance(1);
    EXPECT_EQ(sink.Kinds(), Kinds{"timeout"});
    EXPECT_EQ(sink.Events()[0].pRequest, rq.get());
    const auto counters = host.GetCounters();
    EXPECT_EQ(counters.dropped, 1u);
    EXPECT_EQ(counters.timedOut, 1u);
    // One, not three: the tries lengthen the wait, but the back end sees the request a single
    // time.
    EXPECT_EQ(backend.GetUnknownCount(), knownCommand ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(DroppedOrUnknown, CsNoAnswerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dropped" : "UnknownCommand"; });

TEST_F(CsProcessorTest, CancelForgetsRequestsWithoutTellingTheirSinks) {
    host.SetDropAnswers(true);
    // Local to this test, so both of its requests must be over before the test returns: b1 is
    // cancelled and b2 times out.
    RecordingCSSink other;
    auto a1 = PbRequest(), a2 = PbRequest(), b1 = PbRequest(), b2 = PbRequest();
    ASSERT_TRUE(SendPb(a1.get(), &sink));
    ASSERT_TRUE(SendPb(a2.get(), &sink));
    ASSERT_TRUE(SendPb(b1.get(), &other));
    ASSERT_TRUE(SendPb(b2.get(), &other));
    Settle();

    processor->CancelBySink(&sink);
    // The processor passes the cancel on to the host for a1 and a2; b1 then raises the count to
    // three.
    EXPECT_EQ(host.GetCounters().cancelled, 2u);
    processor->CancelByRequest(b1.get());
    EXPECT_EQ(host.GetCounters().cancelled, 3u);

    // Long enough for the default timeout, so a cancelled request that was still held somewhere
    // would show up here. Only b2 is left to expire.
    clock->Advance(5000);
    EXPECT_TRUE(sink.Kinds().empty());
    ASSERT_EQ(other.Kinds(), Kinds{"timeout"});
    EXPECT_EQ(other.Events()[0].pRequest, b2.get());
    EXPECT_EQ(host.GetCounters().timedOut, 1u);
}

// Stop ends every request in flight and every cached one, whatever the season.
class CsStopTest : public CsProcessorTest, public ::testing::WithParamInterface<int> {};

TEST_P(CsStopTest, EveryRequestHearsOneTimeOut) {
    host.SetDropAnswers(true);
    auto inFlight = PbRequest();
    auto cached = CsRequest(3);
    // An enciphered request sent before there is a session key is held in the processor's cache,
    // which is why the host's count of sent requests stays at one.
    cached->bEncrypt = 1;
    ASSERT_TRUE(SendPb(inFlight.get(), &sink));
    ASSERT_TRUE(processor->SendData(cached.get(), &codec, &sink));
    Settle();
    EXPECT_EQ(host.GetCounters().sent, 1u);

    processor->Stop(static_cast<uint8_t>(GetParam()));
    EXPECT_FALSE(processor->IsRunning());
    // Read without settling first: both sinks have been told by the time Stop returns, the request
    // in flight before the cached one.
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].pRequest, inFlight.get());
    EXPECT_EQ(events[1].pRequest, cached.get());
    EXPECT_EQ(sink.Kinds(), (Kinds{"timeout", "timeout"}));
    EXPECT_EQ(host.GetCounters().cancelled, 1u);  // the host forgets what nobody waits for

    // The time in which the host would have given up must add neither a host timeout nor a third
    // event.
    clock->Advance(5000);
    EXPECT_EQ(host.GetCounters().timedOut, 0u);
    EXPECT_EQ(sink.Events().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Seasons, CsStopTest, ::testing::Values(8, 255));

// Each login makes a new processor; its requests never share a sequence word with the ended
// session's, so an answer of that session, repeated or late, cannot pass for theirs.
TEST_F(CsProcessorTest, AnAnswerOfAnEndedSessionIsNotTakenForTheNextSessionsAnswer) {
    // Echoes the body, so the first session's answer is 0a0101 and can be injected again below
    // byte for byte.
    backend.SetHandler(kPbCmd, [](const sim::SimRequest& r) { return std::optional(r.bufBody); });
    auto first = PbRequest(), second = PbRequest();
    ASSERT_TRUE(processor->SendDataWithPB(first.get(), kPbCmd, Hex("0a0101"), &sink));
    Settle();
    ASSERT_EQ(sink.Kinds(), Kinds{"reply"});

    CBICSProcessor* next = nullptr;
    // The swap runs on "Main", where the processor is looked up and deleted. From here on
    // `processor` points to a deleted object, and the test uses `next`.
    core::RunOnMain([&] {
        next = new CBICSProcessor(1);
        SetCSProcessor(next);
    });
    ASSERT_TRUE(next->Start());
    // With answers dropped, the second request stays open, and the injected frame is the one thing
    // that could end it wrongly.
    host.SetDropAnswers(true);
    ASSERT_TRUE(next->SendDataWithPB(second.get(), kPbCmd, Hex("0a0102"), &sink));
    Settle();
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].dwSeqWord, sent[0].dwSeqWord);

    host.InjectRecv(sent[0].dwSeqWord, kPbCmd, Hex("0a0101"));  // the first answer, relayed again
    Settle();
    // Still the first session's reply alone. Had the old word been matched to the new request,
    // there would be a second entry, and the request would no longer be pending below.
    EXPECT_EQ(sink.Kinds(), Kinds{"reply"});
    EXPECT_TRUE(next->IsRequestPending(6, kAnyDevice, nullptr));
}

TEST_F(CsProcessorTest, EncipheredRequestWaitsForTheSessionKey) {
    const CBIBuffer key = Hex("000102030405060708090a0b0c0d0e0f");
    backend.SetHandler(kCsCmd, [key](const sim::SimRequest& r) -> std::optional<CBIBuffer> {
        auto packet = sim::ParseCsRequest(r.bufBody);
        CBIBuffer plain, sealed;
        // The request was made with device id 0, so finding the session's id in the head shows
        // that the processor filled it in. The body must also decipher to 41 under the session
        // key, or there is no answer and the last checks fail.
        if (!packet || packet->ddwDin != kSessionDin || !ek_symmetry_decrypt2(packet->bufBody, &key, plain) ||
            plain != U32Body(41) || !ek_symmetry_encrypt2(U32Body(42), &key, sealed)) {
            return std::nullopt;
        }
        return sim::BuildCsReply(packet->wCmd, packet->wSeq, kSessionDin, sealed);
    });
    auto rq = CsRequest(41), later = CsRequest(5);
    rq->bEncrypt = 1;
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));     // cached, without a number
    ASSERT_TRUE(processor->SendData(later.get(), &codec, &sink));  // plain: takes sequence number 1
    Settle();
    EXPECT_EQ(host.GetCounters().sent, 1u);

    // The key has to be set before the cache is released, since the cached request is enciphered
    // on its way out. FireSendCacheData(1) sends what is cached; the next test passes 0 and the
    // cached request ends as a timeout.
    processor->SetSessionKey(kSessionDin, 1411, 0, key);
    processor->FireSendCacheData(1);
    Settle();
    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 2u);
    auto packet = sim::ParseCsRequest(sent[1].bufFrame);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->wSeq, 2);  // numbered when it left the cache
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);  // the plain one, sent before the session, goes unanswered
    ASSERT_TRUE(events[0].bReply);
    EXPECT_EQ(events[0].pRequest, rq.get());
    // The value 42 was enciphered by the handler, so reading it here proves the reply was
    // deciphered with the same key before the codec saw it.
    EXPECT_EQ(dynamic_cast<TestCmdRs*>(events[0].pReply.get())->dwValue, 42u);
}

TEST_F(CsProcessorTest, CachedRequestTimesOutWhenTheKeyNeverCame) {
    auto rq = CsRequest(1);
    rq->bEncrypt = 1;
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));
    processor->FireSendCacheData(0);
    // No Settle comes first: the sink has been told by the time FireSendCacheData returns.
    EXPECT_EQ(sink.Kinds(), Kinds{"timeout"});
    EXPECT_EQ(host.GetCounters().sent, 0u);
}

TEST_F(CsProcessorTest, PushReachesTheReceiverAndItsReplyIsSentOnce) {
    // Set before the frames are injected, so that the push has somewhere to go and the prepared
    // acknowledgement can be returned from there.
    processor->SetReceiver(&receiver);
    auto ack = CsRequest(7);
    ack->AddRef();  // the reference handed over with the reply
    receiver.ReplyWith(ack.get(), &codec);

    host.InjectPush(5, Hex("0a03010203"));
    host.InjectPush(5, Hex("0a03010203"));  // the host relays it again: already seen
    Settle();

    const auto pushes = receiver.Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].strServiceCmd, "im_push.msg_push");
    EXPECT_EQ(pushes[0].wCmd, 6);
    EXPECT_EQ(pushes[0].cFlag, 1);
    EXPECT_EQ(pushes[0].bufPushBody, Hex("0a03010203"));
    EXPECT_TRUE(pushes[0].bCouldReply);

    const auto sent = host.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strServiceCmd, "im_push.msg_push");
    // Only the low half, the command, is compared; the sequence number in the high half is left
    // open.
    EXPECT_EQ(sent[0].dwSeqWord & 0xFFFF, 6u);
    // Under a protobuf command the host gets the codec's 4 bytes alone, without the head and end
    // byte of a CS packet.
    EXPECT_EQ(sent[0].bufFrame, U32Body(7));
    EXPECT_EQ(sent[0].dwTryCount, 1u);
    // Nobody waits for an answer to the acknowledgement, so it goes out with one try and no
    // timeout, and leaves no pending entry or sink event.
    EXPECT_EQ(sent[0].dwTimeoutMs, 0u);
    EXPECT_FALSE(processor->IsRequestPending(6, kAnyDevice, nullptr));
    EXPECT_TRUE(sink.Kinds().empty());
}

TEST_F(CsProcessorTest, FramesWithoutAServiceCommandReachTheReceiverRaw) {
    processor->SetReceiver(&receiver);
    host.InjectRecv(0x12345, "", Hex("010203"));
    Settle();
    const auto pushes = receiver.Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].strServiceCmd, "raw.s2c");
    EXPECT_EQ(pushes[0].bufPushBody, Hex("010203"));
    EXPECT_FALSE(pushes[0].bCouldReply);
}

TEST_F(CsProcessorTest, RequestWithoutReplyIsNotKeptAndItsAnswerIsAPush) {
    processor->SetReceiver(&receiver);
    backend.SetHandler(kPbCmd, [](const sim::SimRequest&) { return std::optional(Hex("0a0109")); });
    auto rq = PbRequest();
    rq->bNoReply = 1;
    ASSERT_TRUE(SendPb(rq.get(), &sink));
    // Checked before Settle, while no answer can have removed an entry: the request was not
    // recorded in the first place. The answer then matches nothing and goes to the receiver under
    // the request's own service command.
    EXPECT_FALSE(processor->IsRequestPending(6, kAnyDevice, nullptr));
    Settle();
    EXPECT_TRUE(sink.Kinds().empty());
    ASSERT_EQ(receiver.Pushes().size(), 1u);
    EXPECT_EQ(receiver.Pushes()[0].strServiceCmd, kPbCmd);
}

TEST_F(CsProcessorTest, RefusedSendIsReportedToTheCaller) {
    host.SetFailSends(true);
    auto rq = PbRequest();
    // The return value is the caller's whole notice of the failure. The sink stays silent and no
    // entry remains, so the request cannot also end later as a timeout.
    EXPECT_FALSE(SendPb(rq.get(), &sink));
    EXPECT_FALSE(processor->IsRequestPending(6, kAnyDevice, nullptr));
    EXPECT_EQ(host.GetCounters().refused, 1u);
    EXPECT_TRUE(sink.Kinds().empty());
}

TEST_F(CsProcessorTest, PendingRequestsMatchByCommandDeviceAndPattern) {
    host.SetDropAnswers(true);
    // The body is aa bb cc dd. A pattern at offset 1 is compared from the second byte, so bbcc
    // matches and bbcd does not; ddee at offset 3 would need a fifth byte.
    auto rq = CsRequest(0xAABBCCDD, 0x55);
    ASSERT_TRUE(processor->SendData(rq.get(), &codec, &sink));
    struct Row {
        uint16_t wCmd;
        uint64_t din;
        // Nullopt is passed on as a null pointer, which leaves the body out of the comparison.
        std::optional<tag_st_cs_pattern> pattern;
        bool expected;
    };
    // Command, device and pattern must all fit. The last row fails on the device alone, although
    // its pattern matches the first byte.
    const Row rows[] = {
        {kTestCmd, kAnyDevice, std::nullopt, true},
        {kTestCmd, 0x55, std::nullopt, true},
        {kTestCmd, 0x56, std::nullopt, false},
        {uint16_t(kTestCmd + 1), kAnyDevice, std::nullopt, false},
        {kTestCmd, kAnyDevice, tag_st_cs_pattern{1, Hex("bbcc")}, true},
        {kTestCmd, 0x55, tag_st_cs_pattern{0, Hex("aabbccdd")}, true},
        {kTestCmd, kAnyDevice, tag_st_cs_pattern{1, Hex("bbcd")}, false},
        {kTestCmd, kAnyDevice, tag_st_cs_pattern{3, Hex("ddee")}, false},  // runs past the body
        {kTestCmd, 0x56, tag_st_cs_pattern{0, Hex("aa")}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(processor->IsRequestPending(row.wCmd, row.din, row.pattern ? &*row.pattern : nullptr),
                  row.expected)
            << "cmd " << row.wCmd << " din " << row.din << " pattern at "
            << (row.pattern ? row.pattern->dwOffset : 0);
    }
}

TEST_F(CsProcessorTest, ReplacingTheProcessorHandsOverItsSinksAndStopsTheOld) {
    CountingNetBrokenSink netBroken;
    processor->SetReceiver(&receiver);
    processor->SetNetBrokenSink(&netBroken);
    // Keeps the old request open until the swap, so its timeout can only come from the old
    // processor being stopped.
    host.SetDropAnswers(true);
    auto old = PbRequest();
    ASSERT_TRUE(SendPb(old.get(), &sink));

    CBICSProcessor* fresh = nullptr;
    // SetCSProcessor hands the receiver and net-broken sink to the new processor and stops the old
    // one, all before RunOnMain returns; the checks below need no Settle.
    core::RunOnMain([&] {
        fresh = new CBICSProcessor(1);
        SetCSProcessor(fresh);
    });
    EXPECT_EQ(core::testing::CurrentCSProcessor(), fresh);
    EXPECT_EQ(fresh->GetReceiver(), &receiver);
    EXPECT_EQ(fresh->GetNetBrokenSink(), &netBroken);
    EXPECT_EQ(sink.Kinds(), Kinds{"timeout"});  // stopped with the old processor

    // The new processor inherits the sinks but not the running state, so it needs its own Start
    // before it can send.
    ASSERT_TRUE(fresh->Start());
    host.SetDropAnswers(false);
    backend.SetHandler(kPbCmd, [](const sim::SimRequest&) { return std::optional(Hex("0a0102")); });
    auto next = PbRequest();
    ASSERT_TRUE(fresh->SendDataWithPB(next.get(), kPbCmd, Hex("0a0107"), &sink));
    Settle();
    EXPECT_EQ(sink.Kinds(), (Kinds{"timeout", "reply"}));

    // Closing the channel must reach the inherited net-broken sink once and leave the new
    // processor stopped.
    GetChannelMgr()->OnClose();
    Settle();
    EXPECT_EQ(netBroken.Count(), 1);
    EXPECT_FALSE(fresh->IsRunning());
}

// "Main" replaces and deletes the processor, so only "Main" may look it up.
TEST(CsProcessorAccessDeathTest, OnlyMainLooksTheProcessorUp) {
    // "Main" is a running thread, and a plain fork would copy the process without it. This style
    // runs the test afresh in a new process for the death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vx::ScopedManualClock clock;
    StartMainTask();
    EXPECT_NE(core::testing::CurrentCSProcessor(), nullptr);
    // In a build with NDEBUG the macro merely runs the call and expects no death, so the test
    // holds in both kinds of build.
    EXPECT_DEBUG_DEATH(GetCSProcessor(), "GetCSProcessor called off \"Main\"");
}

// A host side that answers each request inside its Send, on "Main", with the request's own bytes.
class InlineAnsweringSender : public IDeviceNetSendCallback {
public:
    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len, uint32_t* cookie,
              CBIBuffer, uint32_t, uint32_t, uint8_t, uint32_t) override {
        *cookie = 9;
        // The answer comes in before Send has returned, so the processor must have recorded the
        // request before it calls Send.
        DeviceSdkApi::OnDeviceNetChannelRecv(seqWord, serviceCmd, data, len);
        return true;
    }
    // Nothing is kept after Send returns, so there is nothing to cancel.
    void Cancel(uint32_t) override {}
};

TEST(CsProcessorInlineTest, AnAnswerGivenInsideTheSendReachesItsRequest) {
    vx::ScopedManualClock clock;
    StartMainTask();
    static auto* sender = new InlineAnsweringSender;  // outlives "Main"
    DeviceSdkApi::SetDeviceNetChannel(sender, 0);
    CBICSProcessor* processor = core::testing::CurrentCSProcessor();
    ASSERT_TRUE(processor->Start());
    RecordingReceiver receiver;
    processor->SetReceiver(&receiver);
    RecordingCSSink sink;
    CRefPtr<tag_pt_cs_rq> rq(new tag_pt_cs_rq, false);
    ASSERT_TRUE(processor->SendDataWithPB(rq.get(), kPbCmd, Hex("0a0107"), &sink));
    EXPECT_EQ(sink.Kinds(), Kinds{"reply"});
    // Had the request been recorded after the send, its answer would have matched nothing and
    // turned up here as a push.
    EXPECT_TRUE(receiver.Pushes().empty());
    EXPECT_FALSE(processor->IsRequestPending(6, kAnyDevice, nullptr));
}

}  // namespace
