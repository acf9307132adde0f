/*
 * Sends request bags over a blocking link and brings the outcome back to the sender's sink. Send
 * encodes the bag on the caller's thread, files it in the shared State under a new id with a
 * time-out on the main loop, then queues the round trip on the link task; an answer is posted back
 * to the main loop. Answer, time-out and cancel compete for the filed entry, and the one that
 * removes it under the mutex decides how the request ends.
 */
#include "platform/host/host_cs_service.h"

#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/task.h"
#include "platform/host/cs_proto_tables.h"
#include "platform/host/cs_request_codec.h"
#include "platform/host/message_loop.h"

namespace host {
namespace {
constexpr const char* kTag = "host.cs";
constexpr int64_t kDefaultTimeoutMs = 30000;

// What goes over the link for one request, and how long the host waits for its answer.
struct Encoded {
    std::string linkCmd;
    std::vector<uint8_t> bytes;
    uint16_t seq = 0;
    uint64_t waitMs = 0;
};

std::optional<Encoded> EncodeProto(IMVData* request, const ProtoMessage& message, std::atomic<uint16_t>& nextSeq) {
    Encoded e;
    uint16_t cmdNo = 0;
    if (FAILED(request->GetWord("wCsCmdNo:", &cmdNo))) return std::nullopt;
    const std::optional<std::vector<uint8_t>> body = EncodeProtoBag(request, message);
    if (!body) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a %s request its message cannot carry", message.name);
        return std::nullopt;
    }
    // Reached only after the bag has encoded, so a bag refused above uses up no sequence number.
    // The counter starts at 0 and is raised before use, so the service's first own number is 1;
    // after 65535 it wraps to 0.
    if (FAILED(request->GetWord("wCSSeq", &e.seq))) e.seq = ++nextSeq;
    e.linkCmd = "host.cs." + std::to_string(cmdNo);
    // High byte first: sequence 0x1234 goes out as 0x12, 0x34, ahead of the protobuf bytes.
    e.bytes = {static_cast<uint8_t>(e.seq >> 8), static_cast<uint8_t>(e.seq)};
    e.bytes.insert(e.bytes.end(), body->begin(), body->end());
    const int64_t timeoutMs = vx::Settings::Instance().GetInt("host.cs.timeout_ms", kDefaultTimeoutMs);
    e.waitMs = static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
    return e;
}

std::optional<Encoded> EncodeCommand985(IMVData* request) {
    const std::optional<CSRequestFields> fields = ReadCSRequest(request);
    if (!fields) return std::nullopt;
    Encoded e;
    e.linkCmd = "host.cs.985";
    e.bytes = EncodeCSRequest(*fields);
    // The wait set next is tries times interval: 3 tries of 5000 ms make 15000 ms, and a limit of
    // 0 counts as one try. The product is computed in 64 bits, so large intervals do not overflow.
    e.seq = fields->wCSSeq;
    // The host retries on its own until the request's tries are used up; a bag that names no retry
    // interval waits as long as a request of the host's own does.
    e.waitMs = fields->dwRetryInterval
                   ? uint64_t{fields->cRetryLimit ? fields->cRetryLimit : 1u} * fields->dwRetryInterval
                   : static_cast<uint64_t>(vx::Settings::Instance().GetInt("host.cs.timeout_ms", kDefaultTimeoutMs));
    return e;
}

}  // namespace

// Everything the posted calls touch: they hold it, so it outlives the service while they are queued.
struct HostCSService::State {
    struct Pending {
        CComPtr<IMVData> request;
        CComPtr<IHostCSSink> sink;
        uint64_t timeoutHandle = 0;
    };

    // Takes the request out; false when it already ended.
    bool Take(uint64_t id, Pending& out) {
        // Finding and erasing happen under one lock, so when two outcomes meet, one gets the entry
        // and the other finds nothing.
        std::lock_guard lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return false;
        out = std::move(it->second);
        pending.erase(it);
        return true;
    }

    // On the main loop: the request's one outcome, unless it ended already.
    void Answer(uint64_t id, const std::vector<uint8_t>& bytes) {
        Pending p;
        if (!Take(id, p)) return;
        if (Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop()) loop->Cancel(p.timeoutHandle);
        const std::optional<CSAnswerFields> answer = DecodeCSAnswer(bytes);
        CComPtr<IMVData> reply;
        if (FAILED(Util::Data::CreateMVData(&reply))) return;
        // An answer the host cannot read is its own failure, like a refused request.
        reply->SetInt("int32_ret", answer ? answer->nRet : -1);
        if (answer && answer->body) {
            reply->SetBuf("bytes_body", answer->body->data(), static_cast<uint32_t>(answer->body->size()));
        }
        {
            // The lock covers the counter alone and is gone before OnReply: a sink may call Send
            // or GetCounters from there, and both take this mutex, which is not recursive.
            std::lock_guard lock(mutex);
            ++counters.answered;
        }
        p.sink->OnReply(reply, p.request);
    }

    void TimeOut(uint64_t id) {
        Pending p;
        if (!Take(id, p)) return;
        {
            std::lock_guard lock(mutex);
            ++counters.timedOut;
        }
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "request %llu timed out", static_cast<unsigned long long>(id));
        // Written before the call, because the sink reads the reason from the request bag.
        p.request->SetByte("MVCSProcessor_cTimeoutSeason", kCSTimeOutNoAnswer);
        p.sink->OnTimeOut(p.request);
    }

    std::mutex mutex;
    std::map<uint64_t, Pending> pending;
    // Raised for each request and not reused, so a late answer cannot end a newer request.
    uint64_t lastId = 0;
    Counters counters;
};

namespace {

// The reserved methods fill slots 3 to 17 after IUnknown's three, which keeps CancelRequest at 18.
// The work comes in as a function, so this class needs no access to the service's private State.
class CSCancelService final : public com::HostObject<IHostCSCancelService> {
public:
    using Cancel = std::function<HRESULT(IMVData*)>;
    explicit CSCancelService(Cancel cancel) : m_cancel(std::move(cancel)) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; } HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; } HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; } HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT CancelRequest(IMVData* request) override { return m_cancel(request); }

private:
    Cancel m_cancel;
};

}  // namespace

CComPtr<HostCSService> HostCSService::Create(Link link) {
    return CComPtr<HostCSService>(new HostCSService(std::move(link)));
}

HostCSService::HostCSService(Link link)
    : m_pState(std::make_shared<State>()), m_pLinkTask(std::make_unique<CVXTaskIO>("HostCSLink", 0, 0)) {
    m_link = std::move(link);  // before the task that uses it starts
    m_pLinkTask->Start();
}

// m_link is declared after the task and so destroyed before it. Stopping the task first keeps a
// queued call from reaching a dead m_link through this.
HostCSService::~HostCSService() { Shutdown(); }

void HostCSService::Shutdown() {
    // Set before the stop, so new requests are turned away while a round trip ends. The destructor
    // comes here again after an explicit Shutdown, so both steps have to bear a second run.
    // Requests already filed stay in State with their time-outs.
    m_bShutDown = true;
    m_pLinkTask->Stop();
}

HRESULT HostCSService::Send(IMVData* request, const wchar_t* typeName, IHostCSSink* sink) {
    if (!request || !typeName || !sink) return E_POINTER;
    if (m_bShutDown) return E_FAIL;
    // A type name with a proto message goes as protobuf, any other as command 985. Nothing is
    // filed or counted until encoding and the loop check have passed, so a refused request leaves
    // no entry and no timer.
    const ProtoMessage* message = FindCSProtoMessage(typeName);
    std::optional<Encoded> encoded = message ? EncodeProto(request, *message, m_protoSeq) : EncodeCommand985(request);
    if (!encoded) return E_INVALIDARG;
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return E_FAIL;
    request->SetWord("CS_wMsgSeq", encoded->seq);

    std::shared_ptr<State> state = m_pState;
    uint64_t id = 0;
    {
        // Held across PostAt, so a time-out that fires at once waits in Take until the entry has
        // its sink and handle.
        std::lock_guard lock(state->mutex);
        id = ++state->lastId;
        State::Pending& p = state->pending[id];
        p.request = request;
        p.sink = sink;
        // The wait starts now, so time spent queued for the link task counts against it.
        p.timeoutHandle =
            loop->PostAt(vx::GetClock().MonotonicMs() + encoded->waitMs, [state, id] { state->TimeOut(id); });
        ++state->counters.sent;
    }
    m_pLinkTask->Post([this, state, id, linkCmd = std::move(encoded->linkCmd), bytes = std::move(encoded->bytes)] {
        const std::optional<std::vector<uint8_t>> answer = m_link ? m_link(linkCmd, bytes) : std::nullopt;
        // No answer: the time-out ends the request.
        if (!answer) return;
        if (Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop()) {
            main->Post([state, id, bytes = *answer] { state->Answer(id, bytes); });
        }
    });
    return S_OK;
}

CComPtr<IHostCSCancelService> HostCSService::CancelService() {
    // A weak reference, so a cancel service that outlives the service does not keep its State;
    // once that is gone it answers E_POINTER.
    std::weak_ptr<State> weak = m_pState;
    return CComPtr<IHostCSCancelService>(new CSCancelService([weak](IMVData* request) -> HRESULT {
        std::shared_ptr<State> state = weak.lock();
        if (!state || !request) return E_POINTER;
        State::Pending p;
        {
            std::lock_guard lock(state->mutex);
            // Requests are found by the identity of the bag; a bag sent twice loses its oldest
            // entry first, as the map is ordered by id. Cancelling stops the outcome, not the
            // round trip: a queued request still goes to the link, and its answer finds no entry.
            auto it = state->pending.begin();
            while (it != state->pending.end() && it->second.request.get() != request) ++it;
            if (it == state->pending.end()) return S_FALSE;
            p = std::move(it->second);
            state->pending.erase(it);
            ++state->counters.cancelled;
        }
        if (Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop()) loop->Cancel(p.timeoutHandle);
        return S_OK;
    }));
}

HostCSService::Counters HostCSService::GetCounters() const {
    std::lock_guard lock(m_pState->mutex);
    return m_pState->counters;
}

}  // namespace host
