/*
 * Turns each send of the core into a host request bag and matches what comes back to the core's
 * own numbers. Send files a record under the command and CS sequence, then hands the bag to the
 * host. OnReply, OnTimeOut and CancelRequest each remove the record before acting, so a request is
 * finished by one of them at most. The lock guards the map and is not held during calls into the
 * host or the core. Pushed packets bypass the map.
 */
#include "plugin/cs_request_sender.h"

#include <cstring>

#include "core/device_sdk_api.h"
#include "platform/host/login_session.h"
#include "platform/host/mv_string.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {

// Puts the command in the low 16 bits and the sequence in the high 16. Command 985 (0x3D9) with
// sequence 2 gives 0x203D9. The sequence is widened to 32 bits before the shift so that its top
// bit is not shifted into a signed int.
uint32_t KeyOf(uint16_t command, uint16_t csSeq) { return command | uint32_t{csSeq} << 16; }

// The host retries these on its own schedule, whatever the core asked.
bool IsSharpCmd(const char* cmd) {
    return std::strcmp(cmd, "im_msg.device_sharp") == 0 || std::strcmp(cmd, "im_msg.multi_video") == 0;
}

}  // namespace

CNEXCSRequestSender::CNEXCSRequestSender() {
    CheckOnMainThread("CNEXCSRequestSender", "CNEXCSRequestSender");
    // Both handlers are bound before the channel is installed, so a request sent straight after
    // that already has somewhere to deliver its answer.
    m_replySink->Bind<0>(&CNEXCSRequestSender::OnReply);
    m_replySink->Bind<1>(&CNEXCSRequestSender::OnTimeOut);
    DeviceSdkApi::SetDeviceNetChannel(this, 0);
    HostCreateObject(host::kCSSeqSourceClsid, m_pSeqSource);
}

CNEXCSRequestSender::~CNEXCSRequestSender() {
    CheckOnMainThread("CNEXCSRequestSender", "~CNEXCSRequestSender");
    // The channel is withdrawn first so that the core starts no new request while the sink and the
    // map are being taken down.
    DeviceSdkApi::SetDeviceNetChannel(nullptr, 0);
    m_replySink->ReleaseHandlers();
    m_replySink.Detach();
    std::map<uint32_t, Record> pending;
    {
        // Only the swap happens under the lock. The records, and the request bags they hold, are
        // released when `pending` goes out of scope, after the lock is free.
        Quillet::AutoLock lock(m_lock);
        pending.swap(m_mapPending);
    }
}

bool CNEXCSRequestSender::Send(const char* serviceCmd, uint32_t seqWord, const uint8_t* data, uint32_t len,
                               uint32_t* requestId, CBIBuffer a2, uint32_t retryLimit, uint32_t retryInterval,
                               uint8_t, uint32_t) {
    CComPtr<IHostCSService> service;
    // A failure here or at the bag's creation leaves *requestId unwritten. If the host refuses the
    // request later, the id has already been written and used up.
    if (!serviceCmd || !requestId || !GetHostCSService(service) || !service) return false;
    CComPtr<IMVData> request;
    if (FAILED(Util::Data::CreateMVData(&request))) return false;

    const bool sharp = IsSharpCmd(serviceCmd);
    const std::wstring command = Util::Convert::Utf8ToWS(serviceCmd);
    request->SetWord("wCsCmdNo:", kHostCSCommand);
    // For the two sharp commands 10 retries and an interval of 1000 replace the caller's values.
    // Otherwise the limit is narrowed to a byte, so 255 is the largest that passes intact.
    request->SetByte("cRetryLimit", static_cast<uint8_t>(sharp ? 10 : retryLimit));
    request->SetDWord("dwRetryInterval", sharp ? 1000 : retryInterval);
    request->SetStr("string_service_cmd", command.c_str());
    request->SetDWord("uint32_seq", seqWord);
    request->SetBuf("bytes_body", data, data ? len : 0);
    CComPtr<ILoginSessionBuffers> session;
    CComPtr<IMVBuffer> skey;
    // The key is optional: without a session or a buffer the request still goes out, just without
    // this field.
    if (GetLoginInfoService(session) && session && SUCCEEDED(session->GetBuffer("bufZelogin2SKey", &skey)) &&
        skey) {
        const std::string bytes(reinterpret_cast<const char*>(skey->GetData()), skey->GetSize());
        request->SetStr("string_skey", Util::Convert::AnsiToUnicode(bytes).c_str());
    }
    // A tiny id of zero counts as absent, and then the a2 buffer is left out as well.
    if (const uint64_t tinyId = DeviceSdkApi::GetTinyId()) {
        request->SetUInt64("uint64_tinyid", tinyId);
        request->SetBuf("bytes_tinyid_a2", a2.GetBuffer(), static_cast<uint32_t>(a2.GetSize()));
    }
    uint16_t csSeq = 0;
    if (m_pSeqSource) m_pSeqSource->GetNextSeq(kHostCSCommand, &csSeq);
    request->SetWord("wCSSeq", csSeq);

    *requestId = ++m_dwRequestId;
    const uint32_t key = KeyOf(kHostCSCommand, csSeq);
    {
        // The record must be in the map before the host gets the request, because the answer
        // arrives on another thread and may come before Send returns.
        Quillet::AutoLock lock(m_lock);
        m_mapPending[key] = Record{command, seqWord, *requestId, request};
    }
    if (SUCCEEDED(service->Send(request, kHostCSTypeName, m_replySink.Sink()))) return true;
    // A request the host did not take gets no answer: it must not stay pending.
    Quillet::AutoLock lock(m_lock);
    auto it = m_mapPending.find(key);
    // The id is compared as well as the key, because sequences are 16 bits wide and another
    // request may have taken the same key meanwhile.
    if (it != m_mapPending.end() && it->second.dwRequestId == *requestId) m_mapPending.erase(it);
    return false;
}

bool CNEXCSRequestSender::CancelRequest(uint32_t requestId) {
    Record record;
    {
        Quillet::AutoLock lock(m_lock);
        // The map is ordered by command and sequence, not by request id, so this has to walk
        // through it.
        auto it = m_mapPending.begin();
        while (it != m_mapPending.end() && it->second.dwRequestId != requestId) ++it;
        if (it == m_mapPending.end()) return false;
        record = std::move(it->second);
        m_mapPending.erase(it);
    }
    CComPtr<IHostCSCancelService> cancel;
    if (!GetHostCSCancelService(cancel) || !cancel) return false;
    // The host is told with the very bag that was sent, which is why the record keeps it. The
    // record is gone by now, so a late answer finds nothing and is refused.
    cancel->CancelRequest(record.request);
    return true;
}

bool CNEXCSRequestSender::TakeRecord(IMVData* request, Record& out) {
    uint16_t command = 0, csSeq = 0;
    request->GetWord("wCsCmdNo:", &command);
    request->GetWord("CS_wMsgSeq", &csSeq);
    // Finding, moving out and erasing happen under one lock, so two callers cannot both obtain the
    // same record.
    Quillet::AutoLock lock(m_lock);
    auto it = m_mapPending.find(KeyOf(command, csSeq));
    if (it == m_mapPending.end()) return false;
    out = std::move(it->second);
    m_mapPending.erase(it);
    return true;
}

HRESULT CNEXCSRequestSender::OnReply(IMVData* reply, IMVData* request) {
    if (!reply || !request) return E_UNEXPECTED;
    Record record;
    if (!TakeRecord(request, record)) return E_UNEXPECTED;
    int32_t ret = 0;
    reply->GetInt("int32_ret", &ret);
    if (ret != 0) {
        // The core hears of a host error as a time-out with reason 0, identified by request id. A
        // successful answer below is identified by the core's sequence word instead.
        DeviceSdkApi::OnDeviceNetChannelTimeOut(record.dwRequestId, 0);
        return E_FAIL;
    }
    CComPtr<IMVBuffer> body;
    if (FAILED(reply->GetBuf("bytes_body", &body)) || !body) {
        DeviceSdkApi::OnDeviceNetChannelTimeOut(record.dwRequestId, 0);
        return E_UNEXPECTED;
    }
    const std::string command = Util::Convert::Utf8FromWS(record.strServiceCmd);
    DeviceSdkApi::OnDeviceNetChannelRecv(record.dwSeq, command.c_str(), body->GetData(), body->GetSize());
    return S_OK;
}

HRESULT CNEXCSRequestSender::OnTimeOut(IMVData* request) {
    if (!request) return E_UNEXPECTED;
    Record record;
    if (!TakeRecord(request, record)) return E_UNEXPECTED;
    uint8_t reason = 0;
    request->GetByte("MVCSProcessor_cTimeoutSeason", &reason);
    // Unlike the failures in OnReply, a real time-out passes on the reason read from the request
    // bag.
    DeviceSdkApi::OnDeviceNetChannelTimeOut(record.dwRequestId, reason);
    return S_OK;
}

void CNEXCSRequestSender::OnRecv(uint32_t seqWord, const char* serviceCmd, const uint8_t* data,
                                 uint32_t len) {
    // Nothing is looked up, since a push answers no pending request; the sequence word is the
    // caller's.
    DeviceSdkApi::OnDeviceNetChannelRecv(seqWord, serviceCmd, data, len);
}

size_t CNEXCSRequestSender::PendingCount() {
    Quillet::AutoLock lock(m_lock);
    return m_mapPending.size();
}

}  // namespace plugin
