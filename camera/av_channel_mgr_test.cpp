/*
 * Tests the channel manager and CIMCSSender against a fake host AV service registered in a real
 * host context. The fake service hands out fake AV objects with known peer ids and records what it
 * is given back. Both fake takers, the receiver and the public channel, write into one Outcomes
 * list, so a test can check which of them heard, what it heard and how often. No core runs, so a
 * real Send is refused on the spot and its failure can be checked right after the call.
 */
#include "camera/av_channel_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/im_cs_sender.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "plugin/host_context.h"

namespace camera {
namespace {

// Neither 0 nor 1, so a flag the manager left alone differs from one it wrote.
constexpr int32_t kUntouched = -7;

// One call to a taker, flattened so that a whole list can be compared with ==. The two interfaces
// pass the failed flag in different widths, and both are widened to dwFailed.
struct Outcome {
    std::string strTaker;  // "receiver" or "public"
    std::string strReply;
    uint32_t dwPeerId = 0;
    uint32_t dwFailed = 0;
    std::string strSent;
    bool operator==(const Outcome&) const = default;
};

// Null data gives an empty string whatever the length, because a range must not be built from a
// null pointer.
std::string Text(const uint8_t* data, uint32_t len) {
    return data ? std::string(data, data + len) : std::string();
}

// Locked because in the two-thread test the engine thread can add an outcome while the main thread
// is running.
class Outcomes {
public:
    void Add(Outcome o) {
        std::lock_guard lock(m_mutex);
        m_list.push_back(std::move(o));
    }
    std::vector<Outcome> Take() {
        std::lock_guard lock(m_mutex);
        // Empties the list as it returns it, so the next check sees only what came after.
        return std::exchange(m_list, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Outcome> m_list;
};

// Only GetPeerId and SetTinyId do anything here; the other methods answer as unimplemented or
// false.
class FakeAVObject final : public com::HostObject<IHostAVObject> {
public:
    HRESULT CloseStream() override { return E_NOTIMPL; }
    bool Open(const AVOpenRequest*) override { return false; }
    HRESULT CloseWithKind(uint32_t) override { return E_NOTIMPL; }
    HRESULT AskDeviceValues(uint32_t, uint32_t) override { return E_NOTIMPL; }
    bool GetAudioWord(uint32_t*) override { return false; }
    bool GetPeerId(uint32_t* peerId) override {
        // Counted before the refusal, so the tests can see repeated questions to an object that
        // cannot tell as well as the single one to an object that can.
        ++nAsked;
        if (!bKnows) return false;
        *peerId = dwPeerId;
        return true;
    }
    HRESULT SetTinyId(uint64_t tinyId) override {
        nTinyIdSets++;
        u64TinyId = tinyId;
        return S_OK;
    }
    HRESULT SetVideoLogicCallbacks(const AVVideoLogicCallbacks*) override { return E_NOTIMPL; }
    HRESULT SetVideoSink(uint64_t, IAVVideoFrameSink*) override { return E_NOTIMPL; }
    HRESULT RequestMedia(uint32_t) override { return E_NOTIMPL; }
    HRESULT SetDecoding(uint32_t) override { return E_NOTIMPL; }
    bool QueryStream(uint32_t, uint32_t*) override { return false; }
    HRESULT SendTalkPacket(const uint8_t*, uint32_t) override { return E_NOTIMPL; }
    HRESULT SetFrameCallbacks(const AVFrameCallbacks*) override { return E_NOTIMPL; }
    // Atomic, like nAsked, because a test may have the manager ask from a second thread. dwPeerId
    // can be plain: CreateAVObject sets it before the manager puts the object into its locked
    // table.
    std::atomic<bool> bKnows{false};
    uint32_t dwPeerId = 0;
    std::atomic<int> nAsked{0};
    int nTinyIdSets = 0;
    // Starts at all ones, so that a tiny id set to 0 can be told from one that was not set.
    uint64_t u64TinyId = ~0ull;
};

// Keeps a plain reference to the Outcomes, which must therefore outlive it.
class FakeReceiver final : public com::HostObject<IHostAVReceiver> {
public:
    explicit FakeReceiver(Outcomes& out) : m_out(out) {}
    HRESULT OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint32_t failed,
                           const uint8_t* sent, uint32_t sentLen) override {
        m_out.Add({"receiver", Text(reply, replyLen), peerId, failed, Text(sent, sentLen)});
        return S_OK;
    }

private:
    Outcomes& m_out;
};

class FakePublicChannel final : public com::HostObject<IPublicAVChannel> {
public:
    explicit FakePublicChannel(Outcomes& out) : m_out(out) {}
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint8_t failed,
                           const uint8_t* sent, uint32_t sentLen) override {
        m_out.Add({"public", Text(reply, replyLen), peerId, failed, Text(sent, sentLen)});
        return S_OK;
    }

private:
    Outcomes& m_out;
};

class FakeAVService final : public com::HostObject<IHostAVService> {
public:
    // Without a receiver it fails, which is how the last test takes the taker for kind 0 away.
    HRESULT GetReceiver(IHostAVReceiver** receiver) override {
        *receiver = pReceiver.get();
        if (*receiver) (*receiver)->AddRef();
        return *receiver ? S_OK : E_FAIL;
    }
    HRESULT CreateAVObject(uint32_t reserved, IHostAVObject** object) override {
        // The manager passes 0 for this argument.
        EXPECT_EQ(reserved, 0u);
        *object = nullptr;
        if (FAILED(hrCreate)) return hrCreate;
        CComPtr<FakeAVObject> made(new FakeAVObject);
        // Ids follow the order of creation: the first object is peer 100, the second 101.
        made->dwPeerId = dwNextPeerId++;
        made->bKnows = true;
        // This reference keeps the object alive after the manager and the caller have let go, so
        // tests can still read its counters.
        created.push_back(made);
        *object = made.get();
        // The caller's own reference, apart from the one in the list.
        made->AddRef();
        return hrCreate;
    }
    HRESULT ReleaseAVObject(IHostAVObject* object) override {
        // Only records the pointer; the reference in the created list stays.
        released.push_back(object);
        return S_OK;
    }
    HRESULT AddEventSink(IHostAVObject* object, IUnknown* sink) override {
        sinkCalls.push_back({"add", object, sink});
        return S_OK;
    }
    HRESULT RemoveEventSink(IHostAVObject* object, IUnknown* sink) override {
        sinkCalls.push_back({"remove", object, sink});
        // Differs from AddEventSink's S_OK, so a test can see that the manager hands back the
        // service's own answer.
        return S_FALSE;
    }

    struct SinkCall {
        std::string op;
        IHostAVObject* object;
        IUnknown* sink;
        bool operator==(const SinkCall&) const = default;
    };
    HRESULT hrCreate = S_OK;
    uint32_t dwNextPeerId = 100;
    CComPtr<IHostAVReceiver> pReceiver;
    std::vector<CComPtr<FakeAVObject>> created;
    std::vector<IHostAVObject*> released;
    std::vector<SinkCall> sinkCalls;
};

// Sets up one manager, held through two of its interfaces: m_mgr for the AV channel service and
// m_object for the component calls.
class AVChannelMgrTest : public ::testing::Test {
protected:
    AVChannelMgrTest() {
        m_service->pReceiver = new FakeReceiver(m_outcomes);
        m_context->RegisterService(IHostAVService::kIid, m_service.get());
        // The context has to be in place before Init, which subscribes the manager's sink through
        // it.
        plugin::SetHostContext(m_context);
        com::CreateInstance<CNEXAVChannelMgr>(nullptr, INEXAVChannel::kIid, m_mgr.ppv());
        m_mgr->QueryInterface(IPluginObject::kIid, m_object.ppv());
        m_object->Init();
    }
    ~AVChannelMgrTest() override {
        // Uninit comes first, while the host context it unsubscribes from is still set.
        m_object->Uninit();
        plugin::SetHostContext(nullptr);
        m_context->Clear();
    }
    // Opens a device and returns the fake behind it. The reference GetAVObject gave is dropped on
    // return; the fake lives on through the service's list, and the manager's entry stays.
    CComPtr<FakeAVObject> Open(uint64_t din) {
        CComPtr<IHostAVObject> object;
        EXPECT_EQ(m_mgr->GetAVObject(din, &object), S_OK);
        return m_service->created.back();
    }
    // The event handlers are not part of INEXAVChannel, so the tests need the class itself to call
    // OnSendToPeer directly.
    CNEXAVChannelMgr* Mgr() { return static_cast<CNEXAVChannelMgr*>(m_mgr.get()); }

    // Declared first and so destroyed last, after the service whose receiver refers to it.
    Outcomes m_outcomes;
    CComPtr<FakeAVService> m_service{new FakeAVService};
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
    CComPtr<INEXAVChannel> m_mgr;
    CComPtr<IPluginObject> m_object;
};

TEST_F(AVChannelMgrTest, GetAVObjectAnswersByTableAndService) {
    CComPtr<IHostAVObject> first;
    EXPECT_EQ(m_mgr->GetAVObject(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_mgr->GetAVObject(1, &first), S_OK);
    // One object after two calls: the null out pointer was refused before anything was created.
    ASSERT_EQ(m_service->created.size(), 1u);
    EXPECT_EQ(first.get(), m_service->created[0].get());
    EXPECT_EQ(m_service->created[0]->nTinyIdSets, 1);
    EXPECT_EQ(m_service->created[0]->u64TinyId, 0u);  // no account signed in

    CComPtr<IHostAVObject> second;
    EXPECT_EQ(m_mgr->GetAVObject(1, &second), E_INVALIDARG);  // the device has one
    EXPECT_EQ(second.get(), nullptr);
    // The second request was refused from the table, without asking the service for another
    // object.
    EXPECT_EQ(m_service->created.size(), 1u);

    // A code the manager does not produce itself, so seeing it proves that the service's result
    // came through.
    m_service->hrCreate = E_OUTOFMEMORY;
    EXPECT_EQ(m_mgr->GetAVObject(2, &second), E_OUTOFMEMORY);
    m_service->hrCreate = S_OK;
    EXPECT_EQ(m_mgr->GetAVObject(2, &second), S_OK);  // the failure left no entry

    // Registering null takes the service away. Since the manager looks it up on each call, all
    // four methods notice at once.
    m_context->RegisterService(IHostAVService::kIid, nullptr);
    CComPtr<IHostAVObject> third;
    EXPECT_EQ(m_mgr->GetAVObject(3, &third), E_UNEXPECTED);
    EXPECT_EQ(m_mgr->ReleaseAVObject(first), E_UNEXPECTED);
    EXPECT_EQ(m_mgr->AddEventSink(first, m_mgr), E_UNEXPECTED);
    EXPECT_EQ(m_mgr->RemoveEventSink(first, m_mgr), E_UNEXPECTED);
}

TEST_F(AVChannelMgrTest, SinksAndReleaseGoToTheServiceEvenForUnknownObjects) {
    CComPtr<FakeAVObject> known = Open(1);
    // Made outside the service, so the manager's table has no entry for it.
    CComPtr<FakeAVObject> stranger(new FakeAVObject);
    EXPECT_EQ(m_mgr->AddEventSink(known, m_mgr), S_OK);
    EXPECT_EQ(m_mgr->RemoveEventSink(known, m_mgr), S_FALSE);  // the service's answer
    using Call = FakeAVService::SinkCall;
    EXPECT_EQ(m_service->sinkCalls, (std::vector<Call>{{"add", known, m_mgr}, {"remove", known, m_mgr}}));

    EXPECT_EQ(m_mgr->ReleaseAVObject(stranger), S_OK);
    EXPECT_EQ(m_mgr->ReleaseAVObject(known), S_OK);
    EXPECT_EQ(m_service->released, (std::vector<IHostAVObject*>{stranger.get(), known.get()}));

    // The released device's entry is gone: its peer is nobody's now, and it can be opened again.
    int32_t handled = kUntouched;
    const uint8_t packet[] = {1, 2, 3};
    EXPECT_EQ(Mgr()->OnSendToPeer(known->dwPeerId, packet, sizeof packet, &handled), S_OK);
    EXPECT_EQ(handled, kUntouched);
    // Open expects S_OK, which a leftover entry for device 1 would turn into E_INVALIDARG.
    Open(1);
}

// Two devices are open, as peers 100 and 101, and the second starts out unable to tell its id.
TEST_F(AVChannelMgrTest, SendToPeerFindsTheObjectThatTellsThePeerId) {
    CComPtr<FakeAVObject> other = Open(1);
    CComPtr<FakeAVObject> late = Open(2);
    // Early enough, since GetAVObject does not ask for the peer id.
    late->bKnows = false;
    const uint8_t packet[] = {'o', 'p', 'e', 'n'};
    int32_t handled = kUntouched;

    // Refused before the table is walked, so this call adds nothing to the counts below.
    EXPECT_EQ(Mgr()->OnSendToPeer(late->dwPeerId, packet, sizeof packet, nullptr), E_UNEXPECTED);
    EXPECT_EQ(Mgr()->OnSendToPeer(999, packet, sizeof packet, &handled), S_OK);
    EXPECT_EQ(handled, kUntouched);
    EXPECT_EQ(Mgr()->OnSendToPeer(late->dwPeerId, packet, sizeof packet, &handled), S_OK);
    EXPECT_EQ(handled, kUntouched);  // it cannot tell yet
    // This is 2 by now: one question for the packet to 999 and one for the packet to 101.
    const int askedBefore = late->nAsked;

    late->bKnows = true;
    EXPECT_EQ(Mgr()->OnSendToPeer(late->dwPeerId, packet, sizeof packet, &handled), S_OK);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(late->nAsked, askedBefore + 1);  // asked again
    EXPECT_EQ(other->nAsked, 1);               // a known peer id is not asked for again
    // No core runs here, so the send is refused: the asker hears at once.
    EXPECT_EQ(m_outcomes.Take(), (std::vector<Outcome>{{"receiver", "", late->dwPeerId, 1, "open"}}));
}

// The host takes the manager's sink by GetEventSink, and the manager subscribes it too: the
// engine's raise still finds one subscriber, and one packet leaves.
TEST_F(AVChannelMgrTest, OnePacketPerSendThoughTheSinkCameByBothRoads) {
    static constexpr GUID kEvents[] = {IAVChannelEvents::kIid};
    m_context->AddPluginObject(m_object, kEvents);
    CComPtr<FakeAVObject> object = Open(5);
    const uint8_t packet[] = {9};
    int32_t handled = 0;
    const auto sinks = m_context->CollectSinks(IAVChannelEvents::kIid, GUID_NULL, nullptr, nullptr);
    EXPECT_EQ(sinks.size(), 1u);
    // Raises the event the way a host would: sink after sink, until one sets the handled flag.
    for (const auto& sink : sinks) {
        CComPtr<IAVChannelEvents> events;
        ASSERT_EQ(sink->QueryInterface(IAVChannelEvents::kIid, events.ppv()), S_OK);
        events->OnSendToPeer(object->dwPeerId, packet, sizeof packet, &handled);
        if (handled) break;
    }
    EXPECT_EQ(m_outcomes.Take().size(), 1u);

    CComPtr<IUnknown> sink;
    EXPECT_EQ(m_object->GetEventSink(IAVChannelEvents::kIid, 0, 0, &sink), S_OK);
    CComPtr<IUnknown> none;
    // The manager has a sink for the AV channel events alone.
    EXPECT_EQ(m_object->GetEventSink(IID_OF(IUnknown), 0, 0, &none), E_NOINTERFACE);
    CComPtr<IAVChannelEvents> events;
    sink->QueryInterface(IAVChannelEvents::kIid, events.ppv());
    EXPECT_EQ(events->OnEngineStop(), S_OK);
    // Only the last two events are bound in Init; the others answer E_NOTIMPL, while OnEngineStop
    // answers S_OK.
    EXPECT_EQ(events->OnChannelEvent1(), E_NOTIMPL);
    m_context->UninitPluginObject(m_object);
    EXPECT_TRUE(m_context->CollectSinks(IAVChannelEvents::kIid, GUID_NULL, nullptr, nullptr).empty());
    m_object->Init();  // the fixture's end releases it again
}

// The engine's signalling task asks for peers while the sessions take and give back objects: the
// table's lock keeps both whole (run under the tsan preset).
TEST_F(AVChannelMgrTest, SendsAndReleasesOnTwoThreadsKeepTheTableWhole) {
    std::atomic<bool> done{false};
    const uint8_t packet[] = {1};
    std::thread engine([&] {
        while (!done) {
            int32_t handled = 0;
            // Only the first object has peer id 100. Later objects do not match, yet each send
            // still walks the table and may ask them, and that is the access the lock has to
            // cover.
            Mgr()->OnSendToPeer(100, packet, sizeof packet, &handled);
        }
    });
    for (int i = 0; i < 200; ++i) {
        CComPtr<IHostAVObject> object;
        // S_OK in every round shows that the release before it removed the entry.
        ASSERT_EQ(m_mgr->GetAVObject(1, &object), S_OK);
        EXPECT_EQ(m_mgr->ReleaseAVObject(object), S_OK);
    }
    done = true;
    engine.join();
    // How many sends hit peer 100 depends on timing, so the outcomes are thrown away and not
    // counted.
    m_outcomes.Take();
    EXPECT_EQ(m_service->released.size(), 200u);
}

// How each outcome of a request reaches its taker: the receiver for kind 0, the public channel for
// any other kind; a reply whose result is not 0 is a failure that keeps its body.
TEST_F(AVChannelMgrTest, SenderOutcomesReachTheTakerOfTheirKind) {
    // The three ways a request can end: refused by Send, timed out, or answered.
    enum class How { kRefused, kTimeOut, kReply };
    struct Case {
        How how;
        int32_t nResult;
        uint32_t kind;
        Outcome expected;
    };
    // The kinds 1 and 3 both lead to the public channel, and both a positive and a negative result
    // count as failure. A refusal or timeout has no reply, so its body is empty, but the packet
    // sent is handed back in each case.
    const Case cases[] = {
        {How::kRefused, 0, 0, {"receiver", "", 7, 1, "pkt"}},
        {How::kTimeOut, 0, 0, {"receiver", "", 7, 1, "pkt"}},
        {How::kReply, 0, 0, {"receiver", "body", 7, 0, "pkt"}},
        {How::kReply, 5, 0, {"receiver", "body", 7, 1, "pkt"}},
        {How::kReply, -1, 0, {"receiver", "body", 7, 1, "pkt"}},
        {How::kRefused, 0, 1, {"public", "", 7, 1, "pkt"}},
        {How::kTimeOut, 0, 3, {"public", "", 7, 1, "pkt"}},
        {How::kReply, 0, 1, {"public", "body", 7, 0, "pkt"}},
        {How::kReply, 2, 1, {"public", "body", 7, 1, "pkt"}},
    };
    CComPtr<FakePublicChannel> publicChannel(new FakePublicChannel(m_outcomes));
    m_context->RegisterService(IPublicAVChannel::kIid, publicChannel.get());
    CIMCSSender* sender = CIMCSSender::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.how) << " " << c.nResult << " " << c.kind);
        const CBIBuffer packet(std::string_view("pkt"));
        CRefPtr<CIMCSSender::RequestData> data(new CIMCSSender::RequestData, false);
        data->dwPeerId = 7;
        data->bufPacket = packet;
        data->dwKind = c.kind;
        CRefPtr<tagSharpCSRspMsgPack> pack(new tagSharpCSRspMsgPack, false);
        pack->nResult = c.nResult;
        pack->strBody = "body";
        switch (c.how) {
            case How::kRefused:
                // Goes through the real Send, which fails at once here. The two other ways call
                // the sender's callbacks directly, so no reply or clock is waited for.
                sender->Send(7, 42, packet, c.kind);
                break;
            case How::kTimeOut:
                EXPECT_TRUE(sender->OnTimeOut(data.get()));
                break;
            case How::kReply:
                EXPECT_TRUE(sender->OnRecv(pack.get(), data.get()));
                break;
        }
        // Comparing the whole list also catches an outcome delivered twice or to both takers.
        EXPECT_EQ(m_outcomes.Take(), std::vector<Outcome>{c.expected});
    }
    CRefPtr<tagSharpCSRspMsgPack> pack(new tagSharpCSRspMsgPack, false);
    CRefPtr<CIMCSSender::RequestData> data(new CIMCSSender::RequestData, false);
    // A missing reply or request makes the callbacks return false.
    EXPECT_FALSE(sender->OnRecv(nullptr, data.get()));
    EXPECT_FALSE(sender->OnRecv(pack.get(), nullptr));
    EXPECT_FALSE(sender->OnTimeOut(nullptr));

    // Without a taker the outcome is dropped.
    m_context->RegisterService(IPublicAVChannel::kIid, nullptr);
    // With the public channel also gone, neither kind has a taker left.
    m_service->pReceiver = nullptr;
    sender->Send(7, 42, CBIBuffer(std::string_view("x")), 0);
    sender->Send(7, 42, CBIBuffer(std::string_view("x")), 1);
    EXPECT_TRUE(m_outcomes.Take().empty());
}

}  // namespace
}  // namespace camera
