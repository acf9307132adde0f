/*
 * Carries AV objects' requests to a camera as signalling records and turns the outcomes into
 * events and media sessions. An object builds a record under its own lock, notes the request id
 * when a reply matters, and hands the packet to the engine, whose signalling task offers it to the
 * channel subscribers in turn. Outcomes enter through the receiver, are matched by peer id and
 * request id, and lead to an event or, for an accepted OPEN, to a running AVMediaSession. Locks
 * nest from object to engine, so the engine releases its own lock before it calls into an object.
 */
#include "platform/host/host_av_engine.h"

#include <algorithm>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/host/av_device_event_registration.h"
#include "platform/host/av_media_session.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"

namespace host {
namespace {

constexpr const char* kTag = "HostAVEngine";
// A token of any other length makes OnOpenReply treat the reply as a refusal.
constexpr size_t kTokenLen = 16;

// The slot given to Raise selects the sink method in Fire: 1 is OnAVObjectEvent, 4 is
// OnAVStreamEvent, 5 is OnAVDeviceValue. The media session's callback passes its slots through the
// same path.
enum ObjectEvent : uint32_t { kEv1 = 1, kEv4 = 4, kEv5 = 5 };
enum Ev1 : uint32_t { kSignallingFailed = 1, kRefused = 2 };
enum : uint32_t { kAskVideo = 4, kAskAudio = 16, kDecodeStart = 1, kDecodeStop = 31, kStreamAudio = 3 };
constexpr uint32_t kMicrophoneChanged = 9;
// SendTalkPacket cuts this many bytes off the front, so a 61-byte packet yields 32 bytes of audio.
constexpr uint32_t kTalkHeadLen = 29;

// Forwards outcomes to the engine. It holds a counted reference, so the engine lives at least as
// long as a receiver someone still keeps.
class Receiver final : public com::HostObject<IHostAVReceiver> {
public:
    explicit Receiver(HostAVEngine* engine) : m_engine(engine) {}
    HRESULT OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint32_t failed,
                           const uint8_t* sent, uint32_t sentLen) override {
        m_engine->OnSharpOutcome(reply, replyLen, peerId, failed, sent, sentLen);
        return S_OK;
    }

private:
    const CComPtr<HostAVEngine> m_engine;
};

}  // namespace

// One stream to one camera, opened at most once: m_bOpened stays set after a close, so a closed
// object cannot be opened again and still answers to its peer id. m_mutex guards the object's own
// state, while the sinks and callbacks that the media session uses sit in m_targets under a
// separate mutex.
class HostAVObject final : public com::HostObject<IHostAVObject> {
public:
    explicit HostAVObject(HostAVEngine* engine) : m_pEngine(engine) {}

    HRESULT CloseStream() override {
        std::unique_lock lock(m_mutex);
        if (!m_bOpened || m_bClosed) return S_FALSE;
        m_bClosed = true;
        // The id comes straight from the engine and is not entered in m_waiting. Whatever becomes
        // of the CLOSE, its outcome finds nothing waiting and raises no event.
        AVSignalRecord record(AVSignalType::kClose, m_pEngine->NextRequestId());
        record.SetU32(AVSignalTag::kPeerId, m_dwPeerId);
        const uint32_t peer = m_dwPeerId;
        // The session is taken out under the lock but destroyed after it is released. An event
        // raised by the session can end in Fire on the raising thread, and Fire needs m_mutex.
        std::unique_ptr<AVMediaSession> media = std::move(m_pMedia);
        lock.unlock();
        media.reset();
        m_pEngine->QueueToPeer(peer, record.Encode());
        return S_OK;
    }
    bool Open(const AVOpenRequest* request) override {
        // Both checks come before m_bOpened is set, so a null or device-less request does not use
        // up the single open.
        if (!request || request->u64Din == 0) return false;
        std::unique_lock lock(m_mutex);
        if (m_bOpened) return false;
        m_bOpened = true;
        m_u64Din = request->u64Din;
        m_dwPeerId = m_pEngine->NextPeerId();
        // The request is entered in m_waiting before the packet is queued, so an outcome that
        // arrives quickly on another thread already finds it.
        AVSignalRecord record(AVSignalType::kOpen, WaitForLocked(AVSignalType::kOpen));
        record.SetU64(AVSignalTag::kTinyId, m_u64TinyId);
        record.SetU32(AVSignalTag::kPeerId, m_dwPeerId);
        const uint32_t peer = m_dwPeerId;
        // Several early asks collapse into this one flag, and so into one GET_VALUES after the
        // OPEN.
        const bool askValues = std::exchange(m_bValuesAsked, false);
        lock.unlock();
        m_pEngine->QueueToPeer(peer, record.Encode());
        // Called with the lock released, because AskDeviceValues locks the same non-recursive
        // mutex. It comes after the OPEN is queued, which keeps the two packets in that order.
        if (askValues) AskDeviceValues(1, 0);
        return true;
    }
    HRESULT CloseWithKind(uint32_t) override { return CloseStream(); }
    HRESULT AskDeviceValues(uint32_t, uint32_t) override {
        std::unique_lock lock(m_mutex);
        if (m_bClosed) return E_FAIL;
        if (!m_bOpened) {  // the session asks before it opens: the ask follows the OPEN
            m_bValuesAsked = true;
            return S_OK;
        }
        AVSignalRecord record(AVSignalType::kGetValues, WaitForLocked(AVSignalType::kGetValues));
        record.SetU32(AVSignalTag::kPeerId, m_dwPeerId);
        const uint32_t peer = m_dwPeerId;
        lock.unlock();
        m_pEngine->QueueToPeer(peer, record.Encode());
        return S_OK;
    }
    // Combines the camera's last talk value with the host's current microphone state at each call,
    // so a microphone change shows without asking the camera again. On false the word is left
    // untouched.
    bool GetAudioWord(uint32_t* word) override {
        std::lock_guard lock(m_mutex);
        if (!word || !m_bValuesKnown) return false;
        *word = m_bTalk && m_pEngine->HasMicrophone() ? 1 : 0;
        return true;
    }
    bool GetPeerId(uint32_t* peerId) override {
        std::lock_guard lock(m_mutex);
        if (!peerId || !m_bOpened) return false;
        *peerId = m_dwPeerId;
        return true;
    }
    // Open reads the tiny id once, so a value set after that does not reach the camera.
    HRESULT SetTinyId(uint64_t tinyId) override {
        std::lock_guard lock(m_mutex);
        m_u64TinyId = tinyId;
        return S_OK;
    }
    HRESULT SetVideoLogicCallbacks(const AVVideoLogicCallbacks* callbacks) override {
        std::lock_guard lock(m_targets->mutex);
        m_targets->logicCallbacks = callbacks ? *callbacks : AVVideoLogicCallbacks{};
        return S_OK;
    }
    HRESULT SetVideoSink(uint64_t din, IAVVideoFrameSink* sink) override {
        std::lock_guard lock(m_targets->mutex);
        m_targets->u64Din = din;
        m_targets->pSink = sink;
        return S_OK;
    }
    // The flag goes into the targets first and the session is told second. A session that exists
    // is nudged through Ask; one created later is built on the same targets and finds the flag
    // there. The two locks are taken one after the other, not nested.
    HRESULT RequestMedia(uint32_t kind) override {
        {
            std::lock_guard lock(m_targets->mutex);
            if (kind == kAskVideo) m_targets->bVideo = true;
            else if (kind == kAskAudio) m_targets->bAudio = true;
            else return E_INVALIDARG;
        }
        std::lock_guard lock(m_mutex);
        if (m_pMedia) m_pMedia->Ask();
        return S_OK;
    }
    HRESULT SetDecoding(uint32_t mode) override {
        if (mode != kDecodeStart && mode != kDecodeStop) return E_INVALIDARG;
        std::lock_guard lock(m_targets->mutex);
        m_targets->bDecoding = mode == kDecodeStart;
        return S_OK;
    }
    // The word is inverted: 0 means audio is audible, 1 means it is not or that there is no
    // session.
    bool QueryStream(uint32_t kind, uint32_t* word) override {
        if (kind != kStreamAudio || !word) return false;
        std::lock_guard lock(m_mutex);
        *word = m_pMedia && m_pMedia->Audible() ? 0 : 1;
        return true;
    }
    HRESULT SendTalkPacket(const uint8_t* packet, uint32_t len) override {
        // The length is tested against the head before the subtraction, which would otherwise wrap
        // for short packets. With 29 bytes the call is refused; with 61 the payload of 32 is
        // compared with the audio cap.
        if (!packet || len <= kTalkHeadLen || len - kTalkHeadLen > m_pEngine->Config().mediaLimits.dwMaxAudio)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        if (!m_pMedia) return E_FAIL;
        return m_pMedia->SendTalk(std::string(packet + kTalkHeadLen, packet + len)) ? S_OK : E_FAIL;
    }
    HRESULT SetFrameCallbacks(const AVFrameCallbacks* callbacks) override {
        std::lock_guard lock(m_targets->mutex);
        m_targets->frameCallbacks = callbacks ? *callbacks : AVFrameCallbacks{};
        return S_OK;
    }

    // Ends the media without telling the camera: the engine stops. The session is ended before the
    // engine lets the object go, so that the media thread never raises an event on a dying object.
    void StopMedia() {
        std::unique_ptr<AVMediaSession> media;
        {
            std::lock_guard lock(m_mutex);
            media = std::move(m_pMedia);
        }
    }

    // Returns 0 for an object that was not opened; FindByPeer relies on 0 not being a real peer
    // id.
    uint32_t PeerIdIfOpened() {
        std::lock_guard lock(m_mutex);
        return m_bOpened ? m_dwPeerId : 0;
    }
    // Adding the same sink twice keeps one entry, so it hears each event once.
    void AddSink(CComPtr<IAVObjectEvents> sink) {
        std::lock_guard lock(m_mutex);
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
            m_sinks.push_back(std::move(sink));
    }
    bool RemoveSink(IAVObjectEvents* sink) {
        std::lock_guard lock(m_mutex);
        return std::erase_if(m_sinks, [sink](const auto& s) { return s.get() == sink; }) != 0;
    }
    void Fire(uint32_t slot, uint32_t value) {
        std::vector<CComPtr<IAVObjectEvents>> sinks;
        uint64_t din;
        {
            std::lock_guard lock(m_mutex);
            // The list is copied so that sinks are called without the lock and may add or remove
            // sinks from within the call. A sink removed while an event is being delivered can
            // still hear that event.
            sinks = m_sinks;
            din = m_u64Din;
        }
        for (const auto& sink : sinks) {
            if (slot == kEv1) sink->OnAVObjectEvent(value, 0, 0);
            if (slot == kEv4) sink->OnAVStreamEvent(din, value, 0);
            if (slot == kEv5) sink->OnAVDeviceValue(value, 0);
        }
    }

    // A packet of this object that no subscriber carried.
    void OnNotCarried(const std::string& packet) {
        // The packet is decoded again to recover its request id. A CLOSE that nobody carried
        // raises nothing, as its id was not waited for.
        const auto sent =
            AVSignalRecord::Decode(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
        if (sent && TakeWaiting(sent->RequestId())) Raise(kEv1, kSignallingFailed);
    }

    // Sorts an outcome into event, reply handler or silent drop. A reply is decoded only when the
    // send did not fail, so a failed send that still has a body falls to the refusal branch.
    void OnOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t failed, const AVSignalRecord& sent) {
        std::optional<AVSignalRecord> answer;
        if (!failed) {
            answer = AVSignalRecord::Decode(reply, replyLen);
            // This test comes before TakeWaiting, so a reply bearing another id leaves the request
            // waiting and the right reply can still be accepted later.
            if (answer && answer->RequestId() != sent.RequestId()) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "reply %u to request %u of peer %u, dropped",
                         answer->RequestId(), sent.RequestId(), PeerIdIfOpened());
                return;
            }
        }
        // Taking the entry removes it, so a repeated outcome for the same request ends in the drop
        // below.
        const std::optional<AVSignalType> waiting = TakeWaiting(sent.RequestId());
        if (!waiting) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "outcome of request %u, which nothing waits for, dropped",
                     sent.RequestId());
            return;
        }
        if (failed && replyLen == 0) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request %u was not carried", sent.RequestId());
            return Raise(kEv1, kSignallingFailed);
        }
        if (!answer) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                     "request %u: the camera refused or the reply did not read", sent.RequestId());
            return Raise(kEv1, kRefused);
        }
        // WaitForLocked is called with these two types only, so the pair covers what can be
        // waiting.
        if (*waiting == AVSignalType::kOpen) return OnOpenReply(*answer);
        if (*waiting == AVSignalType::kGetValues) return OnValuesReply(*answer);
    }

private:
    // A new request id that a reply is awaited for.
    uint32_t WaitForLocked(AVSignalType type) {
        // The caller holds m_mutex, which guards m_waiting. NextRequestId then takes the engine's
        // lock, the permitted nesting order.
        const uint32_t id = m_pEngine->NextRequestId();
        m_waiting[id] = type;
        return id;
    }
    // Lookup and removal happen under one lock, so when two outcomes race for a request only one
    // of them gets it.
    std::optional<AVSignalType> TakeWaiting(uint32_t requestId) {
        std::lock_guard lock(m_mutex);
        const auto it = m_waiting.find(requestId);
        if (it == m_waiting.end()) return std::nullopt;
        const AVSignalType type = it->second;
        m_waiting.erase(it);
        return type;
    }
    // Wraps the object in a counted pointer so that it stays alive until the event has run on the
    // main loop.
    void Raise(uint32_t slot, uint32_t value) {
        m_pEngine->RaiseObjectEvent(CComPtr<HostAVObject>(this), slot, value);
    }

    // Starts the media only when the type, the result, the host, the port and the token all hold;
    // anything less raises ev1 2. Called without m_mutex, which Raise may need in Fire and
    // PeerIdIfOpened takes itself.
    void OnOpenReply(const AVSignalRecord& reply) {
        const auto host = reply.Bytes(AVSignalTag::kMediaHost);
        const auto token = reply.Bytes(AVSignalTag::kToken);
        if (reply.Type() != AVSignalType::kOpenReply || reply.U32(AVSignalTag::kResult) != 0u || !host ||
            !reply.U16(AVSignalTag::kMediaPort) || !token || token->size() != kTokenLen) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the camera refused the OPEN of peer %u",
                     PeerIdIfOpened());
            return Raise(kEv1, kRefused);
        }
        // The camera names the media host, so it is compared with the configured list before a
        // session is built for it. The match is an exact string comparison; names are not
        // resolved.
        const auto& allowed = m_pEngine->Config().mediaHosts;
        if (std::find(allowed.begin(), allowed.end(), *host) == allowed.end()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "media host %s is not an allowed host, refused",
                     host->c_str());
            return Raise(kEv1, kRefused);
        }
        // Built before the lock is taken, since PeerIdIfOpened locks m_mutex. The callback
        // captures a bare this, which is why the session has to end before the object goes.
        auto media = std::make_unique<AVMediaSession>(
            AVMediaEndpoint{*host, *reply.U16(AVSignalTag::kMediaPort), *token, PeerIdIfOpened()},
            m_pEngine->Config().mediaLimits, m_targets, [this](uint32_t slot, uint32_t value) { Raise(slot, value); });
        // Declared after media, so on the early return the lock is released before the unused
        // session is destroyed.
        std::lock_guard lock(m_mutex);
        if (m_bClosed || m_pMedia) return;  // closed meanwhile, or a second accepted OPEN
        m_pMedia = std::move(media);
        m_pMedia->Start();
    }
    void OnValuesReply(const AVSignalRecord& reply) {
        if (reply.Type() != AVSignalType::kValuesReply || reply.U32(AVSignalTag::kResult) != 0u) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the camera did not give its values");
            return;
        }
        // Missing fields fall back to no talk and no rotation, and a talk value other than 1
        // counts as no.
        const bool talk = reply.U8(AVSignalTag::kTalk).value_or(0) == 1;
        const uint16_t rotation = reply.U16(AVSignalTag::kRotation).value_or(0);
        bool changed;
        {
            std::lock_guard lock(m_mutex);
            // The first values count as a change even when they equal the defaults, so the sinks
            // learn that values are known.
            changed = !m_bValuesKnown || talk != m_bTalk || rotation != m_wRotation;
            m_bValuesKnown = true;
            m_bTalk = talk;
            m_wRotation = rotation;
        }
        {
            std::lock_guard lock(m_targets->mutex);
            // Turns degrees into quarter turns from 0 to 3: 90 gives 1, 270 gives 3 and 360 wraps
            // to 0. An angle between steps rounds down, so 100 gives 1.
            m_targets->byRotation = static_cast<uint8_t>(rotation / 90 % 4);
        }
        if (changed) Raise(kEv5, 1);
    }

    // A counted pointer here would form a cycle with the engine's m_objects, and neither side
    // would be freed.
    HostAVEngine* const m_pEngine;  // outlives its objects' use: Shutdown lets them go
    std::mutex m_mutex;
    bool m_bOpened = false;
    bool m_bClosed = false;
    uint64_t m_u64Din = 0;
    uint64_t m_u64TinyId = 0;
    uint32_t m_dwPeerId = 0;
    std::map<uint32_t, AVSignalType> m_waiting;  // request id → what it asked
    bool m_bValuesAsked = false;  // op 17 came before op 9
    bool m_bValuesKnown = false;
    bool m_bTalk = false;
    uint16_t m_wRotation = 0;
    std::vector<CComPtr<IAVObjectEvents>> m_sinks;
    // Exists from construction and is shared with the session, so sinks, callbacks and media
    // requests can be set before the camera has answered.
    const std::shared_ptr<AVMediaTargets> m_targets = std::make_shared<AVMediaTargets>();
    std::unique_ptr<AVMediaSession> m_pMedia;  // from an accepted OPEN until the stream closes
};

// The config parameter has been moved from by the time the microphone flag is set, so that flag
// reads m_config. This depends on m_config being declared before m_bHasMicrophone in the class.
HostAVEngine::HostAVEngine(HostContext* context, HostAVEngineConfig config)
    : m_pContext(context),
      m_config(std::move(config)),
      m_bHasMicrophone(m_config.bHasMicrophone),
      m_pSignalTask(new CVXTaskIO("AVSignal", 0, 0)) {
    m_pSignalTask->Start();
}

HostAVEngine::~HostAVEngine() { Shutdown(); }

HRESULT HostAVEngine::GetReceiver(IHostAVReceiver** receiver) {
    if (!receiver) return E_INVALIDARG;
    *receiver = new Receiver(this);
    (*receiver)->AddRef();
    return S_OK;
}

// Two references come out of this: the engine keeps one in m_objects and the caller receives the
// detached one.
HRESULT HostAVEngine::CreateAVObject(uint32_t, IHostAVObject** object) {
    if (!object) return E_INVALIDARG;
    CComPtr<HostAVObject> made(new HostAVObject(this));
    {
        std::lock_guard lock(m_mutex);
        m_objects.push_back(made);
    }
    *object = made.Detach();
    return S_OK;
}

// Drops the engine's reference only; the caller still owns its own. A second release of the same
// object finds no entry and returns E_INVALIDARG.
HRESULT HostAVEngine::ReleaseAVObject(IHostAVObject* object) {
    CComPtr<HostAVObject> released;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_objects.begin(), m_objects.end(), [object](const auto& o) {
            return static_cast<IHostAVObject*>(o.get()) == object;
        });
        if (it == m_objects.end()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "an object not of this engine was given back");
            return E_INVALIDARG;
        }
        released = std::move(*it);
        m_objects.erase(it);
    }
    // Runs outside the engine's lock because CloseStream calls NextRequestId, which takes that
    // lock again.
    released->CloseStream();
    return S_OK;
}

HRESULT HostAVEngine::AddEventSink(IHostAVObject* object, IUnknown* sink) {
    CComPtr<IAVObjectEvents> events;
    const CComPtr<HostAVObject> mine = Mine(object);
    if (!mine || !sink || FAILED(sink->QueryInterface(IAVObjectEvents::kIid, events.ppv())))
        return E_INVALIDARG;
    mine->AddSink(std::move(events));
    return S_OK;
}

// Queries the same interface as AddEventSink, so the pointer compared in RemoveSink is the one
// that was stored.
HRESULT HostAVEngine::RemoveEventSink(IHostAVObject* object, IUnknown* sink) {
    CComPtr<IAVObjectEvents> events;
    const CComPtr<HostAVObject> mine = Mine(object);
    if (!mine || !sink || FAILED(sink->QueryInterface(IAVObjectEvents::kIid, events.ppv())))
        return E_INVALIDARG;
    return mine->RemoveSink(events) ? S_OK : S_FALSE;
}

CComPtr<HostAVObject> HostAVEngine::Mine(IHostAVObject* object) const {
    std::lock_guard lock(m_mutex);
    for (const auto& o : m_objects) {
        if (static_cast<IHostAVObject*>(o.get()) == object) return o;
    }
    return CComPtr<HostAVObject>();
}

// Finds the object by peer id and decodes the sent packet, whose request id tells the object what
// is being answered. Without either, the outcome is dropped.
void HostAVEngine::OnSharpOutcome(const uint8_t* reply, uint32_t replyLen, uint32_t peerId, uint32_t failed,
                                  const uint8_t* sent, uint32_t sentLen) {
    const CComPtr<HostAVObject> object = FindByPeer(peerId);
    const auto request = AVSignalRecord::Decode(sent, sentLen);
    if (!object || !request) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "outcome for peer %u, which no object of this engine has, dropped", peerId);
        return;
    }
    object->OnOutcome(reply, replyLen, failed, *request);
}

// Runs once: the task pointer doubles as the marker, and the destructor's call returns at once
// after an explicit Shutdown. The signalling task stops first, then the subscribers are told, then
// media ends without a CLOSE to the camera.
void HostAVEngine::Shutdown() {
    if (!m_pSignalTask) return;
    m_pSignalTask->Stop();
    for (const auto& sink : m_pContext->CollectSinks(IAVChannelEvents::kIid, GUID_NULL, nullptr, nullptr)) {
        CComPtr<IAVChannelEvents> events;
        if (SUCCEEDED(sink->QueryInterface(IAVChannelEvents::kIid, events.ppv()))) events->OnEngineStop();
    }
    std::vector<CComPtr<HostAVObject>> objects;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the list out lets StopMedia run without the engine's lock, and the local copy
        // keeps the objects alive until their sessions have ended.
        objects.swap(m_objects);
    }
    for (const auto& object : objects) object->StopMedia();
    m_pSignalTask.reset();
}

void HostAVEngine::SetMicrophone(bool present) {
    // The exchange both stores the new state and yields the old one, so of two calls with true in
    // a row only the first raises an event.
    if (m_bHasMicrophone.exchange(present) == present) return;
    // Captures the context rather than the engine, so work still queued on the main loop does not
    // touch the engine.
    const auto raise = [context = m_pContext] {
        for (const auto& sink : context->CollectSinks(IAVDeviceEvents::kIid, GUID_NULL, nullptr, nullptr)) {
            CComPtr<IAVDeviceEvents> events;
            if (SUCCEEDED(sink->QueryInterface(IAVDeviceEvents::kIid, events.ppv())))
                events->OnAVDeviceEvent(kMicrophoneChanged, 0, 0);
        }
    };
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    if (!main || !main->Post(raise)) raise();
}

size_t HostAVEngine::LiveObjects() const {
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

void HostAVEngine::DrainSignalling() {
    CVXEvent done;
    // Posts a marker behind the work already queued and waits for it. When the post is refused
    // there is no wait, since nothing would signal the event.
    if (m_pSignalTask && m_pSignalTask->Post([&done] { done.Signal(); })) done.Wait();
    // An empty step through the main loop follows, because signalling work may have posted events
    // there.
    Util::Misc::RunOnMainLoop([] {});
}

uint32_t HostAVEngine::NextPeerId() {
    std::lock_guard lock(m_mutex);
    // After 4294967295 the counter wraps to 0, and the next call hands out 1 instead.
    if (m_nextPeerId == 0) m_nextPeerId = 1;  // 0 is nobody's
    return m_nextPeerId++;
}

uint32_t HostAVEngine::NextRequestId() {
    std::lock_guard lock(m_mutex);
    return m_nextRequestId++;
}

void HostAVEngine::QueueToPeer(uint32_t peerId, std::string packet) {
    if (!m_pSignalTask ||
        !m_pSignalTask->Post([this, peerId, packet = std::move(packet)] { OfferToPeer(peerId, packet); })) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the engine has stopped; packet of peer %u dropped", peerId);
    }
}

// Runs on the signalling task. The search stops at the first subscriber that sets handled, so
// subscription order decides who carries a packet, and a sink without the interface is skipped.
void HostAVEngine::OfferToPeer(uint32_t peerId, const std::string& packet) {
    int32_t handled = 0;
    for (const auto& sink : m_pContext->CollectSinks(IAVChannelEvents::kIid, GUID_NULL, nullptr, nullptr)) {
        CComPtr<IAVChannelEvents> events;
        if (FAILED(sink->QueryInterface(IAVChannelEvents::kIid, events.ppv()))) continue;
        events->OnSendToPeer(peerId, reinterpret_cast<const uint8_t*>(packet.data()),
                             static_cast<uint32_t>(packet.size()), &handled);
        if (handled) return;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no subscriber carried the packet of peer %u", peerId);
    if (const CComPtr<HostAVObject> object = FindByPeer(peerId)) object->OnNotCarried(packet);
}

CComPtr<HostAVObject> HostAVEngine::FindByPeer(uint32_t peerId) const {
    std::vector<CComPtr<HostAVObject>> objects;
    {
        std::lock_guard lock(m_mutex);
        // The list is copied because PeerIdIfOpened takes the object's lock. Taking it under the
        // engine's lock would reverse the order used in Open and could deadlock.
        objects = m_objects;
    }
    for (const auto& o : objects) {
        // Unopened objects report 0, so without the first test a peer id of 0 would match one of
        // them.
        if (peerId != 0 && o->PeerIdIfOpened() == peerId) return o;
    }
    return CComPtr<HostAVObject>();
}

void HostAVEngine::RaiseObjectEvent(CComPtr<HostAVObject> object, uint32_t slot, uint32_t value) {
    Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
    // The posted closure holds its own reference to the object. Without a main loop, or when it
    // refuses the post, the event is delivered on the calling thread instead.
    if (main && main->Post([object, slot, value] { object->Fire(slot, value); })) return;
    object->Fire(slot, value);
}

}  // namespace host
