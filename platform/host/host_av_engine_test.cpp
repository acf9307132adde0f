/*
 * Drives the engine from both ends: the tests call the object as a client would, and a recording
 * subscriber stands in for the channel and keeps each packet. A reply is written as a camera would
 * write it and fed back through the receiver together with the packet it answers. Packets are
 * offered on the signalling task and events arrive through the main loop, so the tests drain both
 * before they look at results. The fixture subscribes one carrier that declines packets ahead of
 * one that takes them, which makes the offering order visible.
 */
#include "platform/host/host_av_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/base/testing/loopback.h"
#include "platform/host/av_device_event_registration.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"
#include "platform/host/testing/recording_av_object_events.h"

namespace host {
namespace {

// A {89F4B7C2} subscriber standing for the channel manager: records the packets it is offered and
// handles them when told to.
class Carrier final : public com::HostObject<IAVChannelEvents> {
public:
    // With false the packet is still recorded but left unhandled, so the engine moves on to the
    // next subscriber or reports that nobody carried it.
    explicit Carrier(bool handles) : m_bHandles(handles) {}
    HRESULT OnChannelEvent1() override { return E_NOTIMPL; }
    HRESULT OnChannelEvent2() override { return E_NOTIMPL; }
    HRESULT OnChannelEvent3() override { return E_NOTIMPL; }
    HRESULT OnChannelEvent4() override { return E_NOTIMPL; }
    HRESULT OnEngineStop() override {
        ++nStops;
        return S_OK;
    }
    HRESULT OnSendToPeer(uint32_t peerId, const uint8_t* data, uint32_t len, int32_t* handled) override {
        // Guards the append, which happens on the signalling task. The tests read packets without
        // this lock and therefore drain the task first.
        std::lock_guard lock(m_mutex);
        packets.push_back({peerId, std::string(data, data + len)});
        if (m_bHandles) *handled = 1;
        return S_OK;
    }
    struct Packet {
        uint32_t peer;
        std::string bytes;
    };
    std::vector<Packet> packets;
    int nStops = 0;

private:
    const bool m_bHandles;
    std::mutex m_mutex;
};

using ObjectEvents = host::testing::RecordingAVObjectEvents;

// Sixteen bytes, the length the engine demands; with another length each OPEN reply here would
// count as a refusal.
const std::string kToken(16, 'T');

// The camera's answers to a request, as a test camera writes them.
std::string OpenReply(uint32_t requestId, uint32_t result, const std::string& host, uint16_t port = 9000) {
    // A result of 0 together with an allowed host makes an accepted OPEN; any other result is a
    // refusal, whatever the remaining fields say.
    AVSignalRecord r(AVSignalType::kOpenReply, requestId);
    r.SetU32(AVSignalTag::kResult, result);
    r.SetBytes(AVSignalTag::kMediaHost, host);
    r.SetU16(AVSignalTag::kMediaPort, port);
    r.SetBytes(AVSignalTag::kToken, kToken);
    return r.Encode();
}

// The result is fixed at 0, so only the talk flag and the rotation decide what the engine makes of
// the reply.
std::string ValuesReply(uint32_t requestId, uint8_t talk, uint16_t rotation) {
    AVSignalRecord r(AVSignalType::kValuesReply, requestId);
    r.SetU32(AVSignalTag::kResult, 0);
    r.SetU8(AVSignalTag::kTalk, talk);
    r.SetU16(AVSignalTag::kRotation, rotation);
    return r.Encode();
}

class HostAVEngineTest : public ::testing::Test {
protected:
    // The message loops come up before the engine exists, as its events are posted to the main
    // loop. The refuser is subscribed first so that it is offered each packet before the carrier.
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(false);
        m_context->SubscribeHostEvent(IAVChannelEvents::kIid, GUID_NULL, nullptr, m_refuser);
        m_context->SubscribeHostEvent(IAVChannelEvents::kIid, GUID_NULL, nullptr, m_carrier);
    }
    // The engine shuts down while the context still holds the subscribers, so that they hear the
    // stop. The loops go last. A test that has already shut the engine down is fine, as a second
    // Shutdown returns at once.
    void TearDown() override {
        if (m_engine) m_engine->Shutdown();
        m_context->Clear();
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // The event sink is added before anything is opened, so the first event of the object cannot
    // be missed.
    void MakeEngine(HostAVEngineConfig config) {
        m_engine = new HostAVEngine(m_context, std::move(config));
        ASSERT_EQ(m_engine->CreateAVObject(0, &m_object), S_OK);
        ASSERT_EQ(m_engine->AddEventSink(m_object, m_events), S_OK);
    }
    // Drains after opening, so on return the OPEN has been offered and, if nobody took it, the
    // failure event has been raised.
    bool Open() {
        m_object->SetTinyId(10001);
        AVOpenRequest request;
        request.u64Din = 42;
        const bool ok = m_object->Open(&request);
        m_engine->DrainSignalling();
        return ok;
    }
    // The last packet the carrier took, decoded.
    AVSignalRecord LastSent() {
        // Needs at least one recorded packet that decodes; the optional is dereferenced without a
        // test.
        const std::string& bytes = m_carrier->packets.back().bytes;
        return *AVSignalRecord::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Plays the outcome of the last packet. The sent bytes go back unchanged because the engine
    // reads the request id from them, and the final drain lets the resulting event reach the sink.
    void Answer(const std::string& reply, uint32_t failed) {
        const std::string sent = m_carrier->packets.back().bytes;
        CComPtr<IHostAVReceiver> receiver;
        m_engine->GetReceiver(&receiver);
        receiver->OnSharpOutcome(reinterpret_cast<const uint8_t*>(reply.data()),
                                 static_cast<uint32_t>(reply.size()), m_carrier->packets.back().peer, failed,
                                 reinterpret_cast<const uint8_t*>(sent.data()),
                                 static_cast<uint32_t>(sent.size()));
        m_engine->DrainSignalling();
    }

    CComPtr<HostContext> m_context = HostContext::Create(L"NEX");
    CComPtr<Carrier> m_refuser{new Carrier(false)};
    CComPtr<Carrier> m_carrier{new Carrier(true)};
    CComPtr<ObjectEvents> m_events{new ObjectEvents};
    CComPtr<HostAVEngine> m_engine;
    CComPtr<IHostAVObject> m_object;
};

TEST_F(HostAVEngineTest, OpenGivesThePeerIdAndCarriesTheTinyIdToTheFirstSubscriberThatHandlesIt) {
    MakeEngine({});
    uint32_t peer = 0;
    EXPECT_FALSE(m_object->GetPeerId(&peer));
    // The null and the device-less request both fail without using up the object's single open, so
    // the proper Open below still works.
    EXPECT_FALSE(m_object->Open(nullptr));
    const AVOpenRequest noDevice;
    EXPECT_FALSE(m_object->Open(&noDevice));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(m_object->GetPeerId(&peer));
    EXPECT_NE(peer, 0u);
    AVOpenRequest again;
    again.u64Din = 42;
    EXPECT_FALSE(m_object->Open(&again));

    // The refuser saw the packet and left it unhandled, then the carrier took it; one packet in
    // each shows the search went exactly that far.
    ASSERT_EQ(m_refuser->packets.size(), 1u);  // offered in order until one handled it
    ASSERT_EQ(m_carrier->packets.size(), 1u);
    EXPECT_EQ(m_carrier->packets[0].peer, peer);
    const AVSignalRecord open = LastSent();
    EXPECT_EQ(open.Type(), AVSignalType::kOpen);
    EXPECT_EQ(open.U64(AVSignalTag::kTinyId), 10001u);
    EXPECT_EQ(open.U32(AVSignalTag::kPeerId), peer);

    // A second object gets a peer id of its own.
    CComPtr<IHostAVObject> other;
    m_engine->CreateAVObject(0, &other);
    AVOpenRequest request;
    request.u64Din = 43;
    other->Open(&request);
    uint32_t otherPeer = 0;
    other->GetPeerId(&otherPeer);
    EXPECT_NE(otherPeer, peer);
    EXPECT_EQ(m_engine->LiveObjects(), 2u);
    EXPECT_EQ(m_engine->ReleaseAVObject(other), S_OK);
    EXPECT_EQ(m_engine->LiveObjects(), 1u);
    // The variable still holds the caller's reference, so the pointer is valid, but the engine no
    // longer lists the object and rejects it.
    EXPECT_EQ(m_engine->ReleaseAVObject(other), E_INVALIDARG);
}

// How the outcome of the OPEN shows as the object's first event.
TEST_F(HostAVEngineTest, TheOpenOutcomeIsTheObjectsFirstEvent) {
    enum class Reply {
        kAccepted,
        kRefused,
        kForeignHost,
        kFailedNoBody,
        kFailedWithBody,
        kUnreadable,
        kNoCarrier
    };
    struct Case {
        Reply reply;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {Reply::kAccepted, {"ev1 3"}},  // nothing listens at the endpoint: media lost
        {Reply::kRefused, {"ev1 2"}},      {Reply::kForeignHost, {"ev1 2"}},
        {Reply::kFailedNoBody, {"ev1 1"}}, {Reply::kFailedWithBody, {"ev1 2"}},
        {Reply::kUnreadable, {"ev1 2"}},   {Reply::kNoCarrier, {"ev1 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        // Each case needs a fresh context, carriers and sink. The first pass takes down what the
        // framework's own SetUp built, and the framework's TearDown handles the last case.
        TearDown();
        m_refuser = new Carrier(false);
        // Without a willing carrier the packet is still recorded, so LastSent works in that case
        // too.
        m_carrier = new Carrier(c.reply != Reply::kNoCarrier);
        m_events = new ObjectEvents;
        m_context = HostContext::Create(L"NEX");
        SetUp();
        MakeEngine({});
        ASSERT_TRUE(Open());
        // The reply must repeat this id; with another one the engine drops it and no event
        // follows.
        const uint32_t id = LastSent().RequestId();
        switch (c.reply) {
            case Reply::kAccepted: {
                // A port bound and not listening refuses the connection at once.
                const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
                // Port 0 lets the system choose a free port, and getsockname then reports which
                // one it was.
                sockaddr_in addr = vx::testing::LoopbackAddress(0);
                socklen_t len = sizeof addr;
                ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
                ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&addr), &len), 0);
                Answer(OpenReply(id, 0, "127.0.0.1", ntohs(addr.sin_port)), 0);
                // The connection attempt runs apart from the signalling task, so one drain is not
                // enough. The loop polls every 10 ms, up to 500 times, which allows about 5
                // seconds before the comparison below fails.
                for (int i = 0; i < 500 && m_events->Heard() == 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    m_engine->DrainSignalling();
                }
                ::close(bound);
                break;
            }
            case Reply::kRefused:
                Answer(OpenReply(id, 7, "127.0.0.1"), 0);
                break;
            case Reply::kForeignHost:
                // The reply is a success in every other field, so only the host's absence from the
                // default list can cause the refusal.
                Answer(OpenReply(id, 0, "10.1.2.3"), 0);
                break;
            case Reply::kFailedNoBody:
                // Failed with an empty body means the request was not carried, which gives ev1 1.
                Answer("", 1);
                break;
            case Reply::kFailedWithBody:
                // The body is a perfectly good acceptance, yet the failed flag keeps the engine
                // from decoding it, so the result is ev1 2 and no media starts.
                Answer(OpenReply(id, 0, "127.0.0.1"), 1);
                break;
            case Reply::kUnreadable:
                Answer("\x02junk", 0);
                break;
            case Reply::kNoCarrier:
                // No answer is needed: the drain inside Open has already run the offer that both
                // carriers declined.
                break;
        }
        EXPECT_EQ(m_events->got, c.events);
    }
}

// Two misdirected replies must leave the request waiting, the right one must settle it, and a
// repeat must find nothing left to settle.
TEST_F(HostAVEngineTest, RepliesAreMatchedByPeerAndRequestId) {
    MakeEngine({});
    ASSERT_TRUE(Open());
    const uint32_t id = LastSent().RequestId();
    Answer(OpenReply(id + 1, 0, "127.0.0.1"), 0);  // a reply to another request
    CComPtr<IHostAVReceiver> receiver;
    m_engine->GetReceiver(&receiver);
    // The request id is right this time and only the peer is wrong, so the drop is due to the peer
    // lookup alone.
    const std::string sent = m_carrier->packets.back().bytes, reply = OpenReply(id, 7, "127.0.0.1");
    receiver->OnSharpOutcome(reinterpret_cast<const uint8_t*>(reply.data()),
                             static_cast<uint32_t>(reply.size()), 999, 0,
                             reinterpret_cast<const uint8_t*>(sent.data()),
                             static_cast<uint32_t>(sent.size()));  // another peer
    m_engine->DrainSignalling();
    EXPECT_TRUE(m_events->got.empty());
    Answer(OpenReply(id, 7, "127.0.0.1"), 0);
    Answer(OpenReply(id, 7, "127.0.0.1"), 0);  // answered already
    // The two misdirected replies and the repeat add nothing, so a single refusal remains.
    EXPECT_EQ(m_events->got, std::vector<std::string>{"ev1 2"});
}

TEST_F(HostAVEngineTest, TheAudioWordFollowsTheCamerasValues) {
    struct Case {
        bool microphone;
        uint8_t talk;
        uint32_t word;
    };
    // The word is 1 only when the microphone and the camera's talk flag are both present; each of
    // the other cases takes one of them away.
    for (const Case& c : {Case{true, 1, 1}, Case{false, 1, 0}, Case{true, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.microphone << " " << int(c.talk));
        if (m_engine) m_engine->Shutdown();
        m_events = new ObjectEvents;
        HostAVEngineConfig config;
        config.bHasMicrophone = c.microphone;
        MakeEngine(config);
        ASSERT_TRUE(Open());
        // The id is read from the packet just sent, as every ask gets a new request id. Only the
        // rotation varies between calls, so it is the sole source of a later change.
        auto askAndAnswer = [&](uint16_t rotation) {
            EXPECT_EQ(m_object->AskDeviceValues(1, 0), S_OK);
            m_engine->DrainSignalling();
            EXPECT_EQ(LastSent().Type(), AVSignalType::kGetValues);
            Answer(ValuesReply(LastSent().RequestId(), c.talk, rotation), 0);
        };
        uint32_t word = 77;
        // The object is open but no values have come yet, so the call fails.
        EXPECT_FALSE(m_object->GetAudioWord(&word));
        askAndAnswer(0);
        ASSERT_TRUE(m_object->GetAudioWord(&word));
        EXPECT_EQ(word, c.word);
        // The same values again raise nothing; a change raises ev5 again.
        askAndAnswer(0);
        askAndAnswer(90);
        // Three answers give two events: the first values, and the step from 0 to 90. The repeated
        // 0 in between is silent.
        EXPECT_EQ(m_events->got, (std::vector<std::string>{"ev5 1", "ev5 1"}));
    }
}

// The media operations' answers before any media flows.
TEST_F(HostAVEngineTest, MediaOperationsRefuseWhatTheyCannotTake) {
    MakeEngine({});
    // A 29-byte head and 32 bytes of audio, so the packet passes the length check and fails only
    // for want of a session.
    const std::string talk(29 + 32, '\x3c');
    const auto* packet = reinterpret_cast<const uint8_t*>(talk.data());
    uint32_t word = 7;
    struct Case {
        const char* what;
        HRESULT got;
        HRESULT expected;
    };
    // The calls run in order while the table is being built, before the loop compares anything.
    // The object is not opened, so no media session exists for any of them.
    const Case cases[] = {
        {"video", m_object->RequestMedia(4), S_OK},
        {"audio", m_object->RequestMedia(16), S_OK},
        {"another kind", m_object->RequestMedia(8), E_INVALIDARG},
        {"decoding on", m_object->SetDecoding(1), S_OK},
        {"decoding off", m_object->SetDecoding(31), S_OK},
        {"another mode", m_object->SetDecoding(2), E_INVALIDARG},
        {"talk without media", m_object->SendTalkPacket(packet, static_cast<uint32_t>(talk.size())), E_FAIL},
        {"a head only", m_object->SendTalkPacket(packet, 29), E_INVALIDARG},
        {"no packet", m_object->SendTalkPacket(nullptr, 64), E_INVALIDARG},
        {"clear the sink", m_object->SetVideoSink(42, nullptr), S_OK},
        {"clear the callbacks", m_object->SetFrameCallbacks(nullptr), S_OK},
        {"clear the logic callbacks", m_object->SetVideoLogicCallbacks(nullptr), S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_TRUE(m_object->QueryStream(3, &word));
    // Audio was requested in the table above, but a request alone does not make the stream
    // audible, so the word stays 1.
    EXPECT_EQ(word, 1u);  // no audio flows
    EXPECT_FALSE(m_object->QueryStream(4, &word));
    EXPECT_FALSE(m_object->QueryStream(3, nullptr));
}

// Keeps just the event type, which is enough to count microphone changes.
class DeviceEvents final : public com::HostObject<IAVDeviceEvents> {
public:
    HRESULT OnAVDeviceEvent(uint32_t type, uint32_t, uint32_t) override {
        types.push_back(type);
        return S_OK;
    }
    HRESULT OnAVDeviceDefaultEvent(uint32_t, uint32_t) override { return S_OK; }
    std::vector<uint32_t> types;
};

// A microphone that comes or goes is told to the registered sinks once per change, and the audio
// word follows it.
TEST_F(HostAVEngineTest, AMicrophoneChangeIsTheDeviceEventNine) {
    CComPtr<DeviceEvents> device{new DeviceEvents};
    m_context->SubscribeHostEvent(IAVDeviceEvents::kIid, GUID_NULL, nullptr, device);
    MakeEngine({});
    ASSERT_TRUE(Open());
    // The last packet is the OPEN and the reply carries the next id, so the engine drops it as a
    // reply to something else.
    Answer(ValuesReply(LastSent().RequestId() + 1, 1, 0), 0);  // not waited for: dropped
    EXPECT_EQ(m_object->AskDeviceValues(1, 0), S_OK);
    m_engine->DrainSignalling();
    Answer(ValuesReply(LastSent().RequestId(), 1, 0), 0);
    uint32_t word = 7;
    ASSERT_TRUE(m_object->GetAudioWord(&word));
    // The camera allows talk, but the default config has no microphone, so the word is 0.
    EXPECT_EQ(word, 0u);
    m_engine->SetMicrophone(true);
    // Repeats the state already set and must raise nothing.
    m_engine->SetMicrophone(true);
    m_engine->DrainSignalling();
    EXPECT_EQ(device->types, std::vector<uint32_t>{9});
    ASSERT_TRUE(m_object->GetAudioWord(&word));
    // No new values were fetched; the word is worked out from the present microphone state when it
    // is read.
    EXPECT_EQ(word, 1u);
    m_engine->SetMicrophone(false);
    m_engine->DrainSignalling();
    // Coming and going raise the same event number, so a sink cannot tell the direction from the
    // type.
    EXPECT_EQ(device->types, (std::vector<uint32_t>{9, 9}));
}

// The AV session asks for the values before it opens; the ask travels once the peer id exists.
TEST_F(HostAVEngineTest, AValuesAskBeforeTheOpenFollowsIt) {
    MakeEngine({});
    EXPECT_EQ(m_object->AskDeviceValues(1, 0), S_OK);
    m_engine->DrainSignalling();
    // Drained first, so an empty list shows that the ask was held back and not merely still
    // queued.
    EXPECT_TRUE(m_carrier->packets.empty());
    ASSERT_TRUE(Open());
    m_engine->DrainSignalling();
    // The OPEN comes first and the held ask second, since Open queues them in that order.
    ASSERT_EQ(m_carrier->packets.size(), 2u);
    const auto values = AVSignalRecord::Decode(reinterpret_cast<const uint8_t*>(m_carrier->packets[1].bytes.data()),
                                               m_carrier->packets[1].bytes.size());
    ASSERT_TRUE(values);
    EXPECT_EQ(values->Type(), AVSignalType::kGetValues);
    EXPECT_EQ(m_object->CloseStream(), S_OK);
    // An ask after the close is refused outright, unlike one before the open, which is kept for
    // later.
    EXPECT_EQ(m_object->AskDeviceValues(1, 0), E_FAIL);
}

TEST_F(HostAVEngineTest, CloseTellsTheCameraAndShutdownTellsTheSubscribers) {
    MakeEngine({});
    EXPECT_EQ(m_object->CloseStream(), S_FALSE);  // nothing open
    ASSERT_TRUE(Open());
    // The argument does not matter, as the engine treats this call like CloseStream.
    EXPECT_EQ(m_object->CloseWithKind(3), S_OK);
    m_engine->DrainSignalling();
    EXPECT_EQ(LastSent().Type(), AVSignalType::kClose);
    // The object counts as closed from the first close on, so a repeat finds nothing to do and
    // sends no second CLOSE.
    EXPECT_EQ(m_object->CloseStream(), S_FALSE);
    m_engine->Shutdown();
    // Both subscribers are told once, the refuser included: the stop goes to everyone and is not
    // ended by the first to respond.
    EXPECT_EQ(m_carrier->nStops, 1);
    EXPECT_EQ(m_refuser->nStops, 1);
    // The object was not released by the test; Shutdown itself empties the engine's list.
    EXPECT_EQ(m_engine->LiveObjects(), 0u);
}

}  // namespace
}  // namespace host
