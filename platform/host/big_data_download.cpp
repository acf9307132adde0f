/*
 * Carries big-data requests from the main loop to a link task and brings their outcomes back.
 * Download reads the record, files the sink under a new id with a timer, and posts the encoded
 * bytes to the link task, which makes the round trip and posts the answer to the main loop.
 * Answer, time-out and stop all compete for the same pending entry, and whichever takes it first
 * ends the request. The shared State holds the entries, so it can outlive the channel while
 * objects or timers still refer to it.
 */
#include "platform/host/big_data_download.h"

#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/pack.h"
#include "platform/base/settings.h"
#include "platform/base/task.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {
constexpr const char* kTag = "host.bigdata";
constexpr int64_t kDefaultTimeoutMs = 30000;

std::string TextOf(IMVData* bag, const char* key) {
    return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(bag, key).str());
}

// Clips the text to what the length prefix can state, so prefix and bytes agree: with a two-byte
// prefix, 70000 bytes go out as 65535.
void PutText(CBIPack& out, const std::string& text, int lenBytes) {
    const size_t cap = lenBytes == 2 ? 0xFFFF : 0xFFFFFFFF;
    const size_t len = text.size() > cap ? cap : text.size();
    if (lenBytes == 2) {
        out.PutU16(static_cast<uint16_t>(len));
    } else {
        out.PutU32(static_cast<uint32_t>(len));
    }
    out.PutBuf(text.data(), len);
}

bool GetText(CBIPack& in, int lenBytes, std::string& out) {
    uint32_t len = 0;
    uint16_t shortLen = 0;
    if (lenBytes == 2 ? !in.GetU16(shortLen) : !in.GetU32(len)) return false;
    if (lenBytes == 2) len = shortLen;
    // The length comes from the input, so it is compared with what remains before any byte is
    // copied.
    if (len > in.Remaining()) return false;
    out.assign(reinterpret_cast<const char*>(in.Current()), len);
    return in.Skip(len);
}

// A reply record of the host's own, for a request that got no readable answer.
CComPtr<IMVData> FailureReply(const wchar_t* why) {
    CComPtr<IMVData> reply;
    if (FAILED(Util::Data::CreateMVData(&reply))) return reply;
    reply->SetStr("str_rspdata", L"");
    reply->SetStr("str_errmsg", why);
    // Sets all 64 bits, which reads as -1 when taken as signed.
    reply->SetUInt64("int64_ret", static_cast<uint64_t>(-1));
    return reply;
}

}  // namespace

// Service type, command and a data record holding "str_reqdata" are required; without one of them
// there is no result. The key buffer is optional and stays empty when missing.
std::optional<BigDataRequestFields> ReadBigDataRequest(IMVData* request) {
    if (!request) return std::nullopt;
    BigDataRequestFields f;
    CComPtr<IMVData> data;
    if (FAILED(request->GetWord("wServiceType", &f.wServiceType)) ||
        FAILED(request->GetDWord("dwCommand", &f.dwCommand)) ||
        FAILED(request->GetData("pReqProtoMsgData", &data)) || !data || !data->Has("str_reqdata")) {
        return std::nullopt;
    }
    CComPtr<IMVBuffer> skey;
    if (SUCCEEDED(request->GetBuf("pSkeyBuf", &skey)) && skey && skey->GetSize()) {
        f.skey.assign(skey->GetData(), skey->GetData() + skey->GetSize());
    }
    f.strReqName = TextOf(request, "bsReqProtoMsgName");
    f.strReqData = TextOf(data, "str_reqdata");
    f.strRspName = TextOf(request, "bsRspProtoMsgName");
    return f;
}

// The field order is the wire format. Fixed parts and prefixes take 18 bytes, so a 3-byte key with
// texts of 2, 2 and 1 bytes makes 26.
std::vector<uint8_t> EncodeBigDataRequest(const BigDataRequestFields& f) {
    CBIPack out;
    out.PutU16(f.wServiceType);
    out.PutU32(f.dwCommand);
    out.PutU32(static_cast<uint32_t>(f.skey.size()));
    out.PutBuf(f.skey.data(), f.skey.size());
    PutText(out, f.strReqName, 2);
    PutText(out, f.strReqData, 4);
    PutText(out, f.strRspName, 2);
    return out.GetBuffer().Bytes();
}

CComPtr<IMVData> DecodeBigDataAnswer(const std::vector<uint8_t>& bytes) {
    CBIPack in(bytes.data(), bytes.size());
    uint64_t ret = 0;
    std::string rsp, err;
    // The shortest answer is 14 bytes: 8 for the return value, 4 and 2 for the lengths of two
    // empty texts. Bytes left over make the whole answer unreadable.
    if (!in.GetU64(ret) || !GetText(in, 4, rsp) || !GetText(in, 2, err) || in.Remaining() != 0) return {};
    CComPtr<IMVData> reply;
    if (FAILED(Util::Data::CreateMVData(&reply))) return {};
    reply->SetStr("str_rspdata", Util::Convert::Utf8ToWS(rsp).c_str());
    reply->SetStr("str_errmsg", Util::Convert::Utf8ToWS(err).c_str());
    reply->SetUInt64("int64_ret", ret);
    return reply;
}

// Shared by the channel and its objects; its link task stops with the channel.
struct BigDataChannel::State {
    struct Pending {
        CComPtr<IBigDataEvents> sink;
        uint64_t timeoutHandle = 0;
    };

    // Finds and removes the entry under one lock, so only one caller can ever get a given id.
    bool Take(uint64_t id, Pending& out) {
        std::lock_guard lock(mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return false;
        out = std::move(it->second);
        pending.erase(it);
        return true;
    }

    // On the main loop: the request's one outcome, unless it was stopped or ended already.
    void Deliver(uint64_t id, IMVData* reply, uint32_t result) {
        Pending p;
        if (!Take(id, p)) return;
        if (Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop()) loop->Cancel(p.timeoutHandle);
        {
            std::lock_guard lock(mutex);
            // A null reply counts as failed even with result 0.
            ++(result == 0 && reply ? counters.answered : counters.failed);
        }
        if (!reply) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "request %llu: no reply record",
                     static_cast<unsigned long long>(id));
            return;
        }
        // The sink may release the object that made the request while it is being called.
        CComPtr<IBigDataEvents> sink = p.sink;
        // Called without the mutex held: the sink may call Stop or Download from here, and both
        // lock this non-recursive mutex.
        sink->OnData(reply, 0, result);
    }

    // Ends a request without calling its sink. Id 0 stands for no request, as ids start at 1; an
    // id that has already ended finds no entry and is not counted as stopped.
    void Forget(uint64_t id) {
        Pending p;
        if (id && Take(id, p)) {
            {
                std::lock_guard lock(mutex);
                ++counters.stopped;
            }
            if (Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop()) loop->Cancel(p.timeoutHandle);
        }
    }

    // Guards `pending`, `lastId`, `counters` and `bShutDown`.
    std::mutex mutex;
    std::map<uint64_t, Pending> pending;
    uint64_t lastId = 0;
    Counters counters;
    bool bShutDown = false;
    HostCSService::Link link;  // used on the link task only
    // Declared last, so it is destroyed before the link that its jobs call.
    std::unique_ptr<CVXTaskIO> task;
};

namespace {

class BigDataDownload final : public com::HostObject<IBigDataDownload> {
public:
    explicit BigDataDownload(std::shared_ptr<BigDataChannel::State> state) : m_state(std::move(state)) {}
    // Releasing the object drops its open request, and the sink hears nothing.
    ~BigDataDownload() override { m_state->Forget(m_id); }

    HRESULT Download(IMVData* request, IBigDataEvents* sink) override {
        if (!request || !sink) return E_POINTER;
        // Comes after the null checks but before the record is read: a null argument leaves the
        // earlier request running, while a record without its keys still ends it.
        Stop();
        const std::optional<BigDataRequestFields> fields = ReadBigDataRequest(request);
        if (!fields) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a request record without its keys");
            return E_INVALIDARG;
        }
        Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
        if (!loop) return E_FAIL;
        const int64_t setting = vx::Settings::Instance().GetInt("host.bigdata.timeout_ms", kDefaultTimeoutMs);
        // Zero or a negative setting falls back to the default of 30000 ms.
        const uint64_t waitMs = static_cast<uint64_t>(setting > 0 ? setting : kDefaultTimeoutMs);
        std::shared_ptr<BigDataChannel::State> state = m_state;
        uint64_t id = 0;
        {
            std::lock_guard lock(state->mutex);
            // Checked under the lock Shutdown takes to set it, so no entry is added once the flag
            // is set.
            if (state->bShutDown) return E_FAIL;
            id = ++state->lastId;
            ++state->counters.sent;
            BigDataChannel::State::Pending& p = state->pending[id];
            p.sink = sink;
            // An absolute due time: a request made at 1000 with a wait of 30000 ends at 31000. The
            // timer runs from here, so time spent queued behind other round trips counts too.
            p.timeoutHandle = loop->PostAt(vx::GetClock().MonotonicMs() + waitMs, [state, id] {
                vxsyslog(VXLOG_INFO, kTag, __LINE__, "request %llu got no answer",
                         static_cast<unsigned long long>(id));
                state->Deliver(id, FailureReply(L"no answer"), kBigDataNoAnswer);
            });
        }
        m_id = id;
        std::weak_ptr<BigDataChannel::State> weak = state;
        // The record is encoded here, so the link task handles plain bytes and never the caller's
        // IMVData. The weak reference keeps a queued job from holding alive the State that owns
        // its task.
        state->task->Post([weak, id, bytes = EncodeBigDataRequest(*fields)] {
            std::shared_ptr<BigDataChannel::State> s = weak.lock();
            if (!s || !s->link) return;
            const std::optional<std::vector<uint8_t>> answer = s->link(kBigDataLinkCmd, bytes);
            if (!answer) return;  // the time-out ends the request
            if (Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop()) {
                // Decoding and delivery go back to the main loop, where sinks are called. If the
                // request was stopped or timed out meanwhile, Deliver finds no entry and drops the
                // answer.
                main->Post([s, id, bytes = *answer] {
                    CComPtr<IMVData> reply = DecodeBigDataAnswer(bytes);
                    if (!reply) {
                        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                                 "request %llu: an answer of %zu bytes that is none",
                                 static_cast<unsigned long long>(id), bytes.size());
                        s->Deliver(id, FailureReply(L"unreadable answer"), kBigDataBadAnswer);
                        return;
                    }
                    s->Deliver(id, reply, 0);
                });
            }
        });
        return S_OK;
    }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Stop() override {
        // Clears the id as it is handed over, so a second Stop does nothing.
        m_state->Forget(std::exchange(m_id, 0));
        return S_OK;
    }

private:
    // Shared, so an object that outlives the channel can still be called; its Download then
    // returns E_FAIL.
    const std::shared_ptr<BigDataChannel::State> m_state;
    uint64_t m_id = 0;
};

}  // namespace

BigDataChannel::BigDataChannel(HostCSService::Link link) : m_pState(std::make_shared<State>()) {
    m_pState->link = std::move(link);  // before the task that uses it starts
    m_pState->task = std::make_unique<CVXTaskIO>("HostBigDataLink", 0, 0);
    m_pState->task->Start();
}

BigDataChannel::~BigDataChannel() { Shutdown(); }

// The flag is set first, so no new request is accepted while the task stops, and the lock is
// released before that wait. Pending entries stay, and their timers can still end them while the
// main loop runs. The destructor calls this too, so it can run twice.
void BigDataChannel::Shutdown() {
    {
        std::lock_guard lock(m_pState->mutex);
        m_pState->bShutDown = true;
    }
    m_pState->task->Stop();
}

CComPtr<IBigDataDownload> BigDataChannel::CreateDownload() {
    return CComPtr<IBigDataDownload>(new BigDataDownload(m_pState));
}

// The copy is made under the lock, so the numbers belong together. Sent minus the other three is
// what is still open, save for a request being ended at that moment: 5 sent, 3 answered and 1
// failed leave 1.
BigDataChannel::Counters BigDataChannel::GetCounters() const {
    std::lock_guard lock(m_pState->mutex);
    return m_pState->counters;
}

}  // namespace host
