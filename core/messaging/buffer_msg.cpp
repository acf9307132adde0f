/*
 * Sends payloads as uploaded small files that a CC message announces, and fetches the files that
 * peers announce. A send goes from SendBuffMsg through StartSend to the upload, whose completion
 * builds the announcement; the result of that message then reaches the sender's callback. A
 * received announcement goes from OnCCBuffMsg through OnReceive to a download, whose completion
 * checks the digest and calls the business handler. Both directions share one pending list, keyed
 * by the transfer's session id and used on "Main", and CleanMsg removes records from it after a
 * delay.
 */
#include "core/messaging/buffer_msg.h"

#include <algorithm>

#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/messaging/msg_center.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "core/storage/md5_digest.h"
#include "platform/base/log.h"
#include "platform/base/task.h"

namespace {

constexpr const char* kTag = "smartdevice.CCBuffMsg";
// Written into field 4 of each announcement and required there on receipt, so both directions
// depend on the same value.
constexpr uint32_t kFetchAsBuffer = 1;

// On some platforms uint64_t is unsigned long, which does not match the %llu that the log formats
// use; the cast makes the types agree.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

// Returns the 16 raw digest bytes, not hex text. They may include zero bytes, so the result must
// be handled by size and never as a C string.
std::string Md5Of(const void* data, size_t len) {
    uint8_t digest[16];
    MD5Digest(digest, data, len);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Turns the transfer's raw pointers into strings that own their bytes. A null data pointer gives
// an empty string whatever len says, and a null key becomes "", because building a std::string
// from a null C string is undefined.
void OnMiniFileComplete(uint64_t cookie, int32_t result, const uint8_t* data, uint32_t len,
                        const char* fileKey) {
    GetBufferMsg()->OnMinifileTransferComplete(
        cookie, static_cast<uint32_t>(result),
        std::string(reinterpret_cast<const char*>(data), data ? len : 0), fileKey ? fileKey : "");
}

// Uploads and downloads use the same table; bUpload in the pending record is what tells their
// completions apart.
constexpr tag_st_minifile_callbacks kCallbacks{nullptr, &OnMiniFileComplete};

}  // namespace

CBufferMsg::CBufferMsg() {
    GetSimpleMsgCenterWraper()->RegOnSimpleCCMsg(kSubTypeBuffMsg, &CBufferMsg::OnCCBuffMsg);
}

CBufferMsg::~CBufferMsg() { DetachCalls(); }

// A null handler is stored and still counts in the logged map size, but NotifyOnBuffMsg treats it
// as missing.
void CBufferMsg::RegMsgHandler(const std::string& business, PfnBuffMsgHandler handler) {
    std::lock_guard lock(m_lock);
    m_BufferHandlerMap[business] = handler;
}

PfnBuffMsgHandler CBufferMsg::GetMsgHandler(const std::string& business) const {
    std::lock_guard lock(m_lock);
    auto it = m_BufferHandlerMap.find(business);
    return it == m_BufferHandlerMap.end() ? nullptr : it->second;
}

bool CBufferMsg::SendBuffMsg(uint64_t din, const std::string& business, const std::string& payload,
                             const std::string& extra, uint32_t dwUser1, uint64_t ddwUser2,
                             uint64_t* sessionId, PfnBuffMsgResult callback, uint32_t dwExtFlag,
                             uint32_t dwRouteFlags) {
    // These checks run before any thread switch, so a caller off "Main" also learns of bad input
    // from the return value.
    if (din == 0 || payload.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendBuffMsg, param input error!!");
        return false;
    }
    // The limit itself is accepted: 102400 bytes pass and 102401 are refused.
    if (payload.size() > kMaxPayload) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendBuffMsg, buff size[%u]!!",
                 static_cast<uint32_t>(payload.size()));
        return false;
    }
    // sessionId is left out of the posted call, because the caller's variable may be gone by the
    // time "Main" runs it.
    if (!IsOnMainTask()) {
        return core::PostToMain<&CBufferMsg::PostedSend>("SendBuffMsg", this, din, business, payload, extra,
                                                         dwUser1, ddwUser2, callback, dwExtFlag,
                                                         dwRouteFlags);
    }
    return StartSend(din, business, payload, extra, dwUser1, ddwUser2, sessionId, callback, dwExtFlag,
                     dwRouteFlags);
}

void CBufferMsg::PostedSend(uint64_t din, std::string business, std::string payload, std::string extra,
                            uint32_t dwUser1, uint64_t ddwUser2, PfnBuffMsgResult callback,
                            uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    // The caller was told the send is under way: a start that fails still ends in one result.
    if (!StartSend(din, business, payload, extra, dwUser1, ddwUser2, nullptr, callback, dwExtFlag,
                   dwRouteFlags) &&
        callback) {
        // The session id is 0 because no upload started; the sender can recognise the send by its
        // two user words.
        callback(din, 0, dwUser1, ddwUser2, kSendNotStarted);
    }
}

bool CBufferMsg::StartSend(uint64_t din, const std::string& business, const std::string& payload,
                           const std::string& extra, uint32_t dwUser1, uint64_t ddwUser2, uint64_t* sessionId,
                           PfnBuffMsgResult callback, uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    CheckOnMainTask("CBufferMsg::StartSend");
    tagBuffMsgInfo info;
    info.ddwPeerDin = din;
    info.strBusiness = business;
    info.strExtra = extra;
    info.strMd5 = Md5Of(payload.data(), payload.size());
    info.pfnResult = callback;
    info.bUpload = 1;
    info.dwUser1 = dwUser1;
    info.ddwUser2 = ddwUser2;
    info.dwExtFlag = dwExtFlag;
    info.dwRouteFlags = dwRouteFlags;
    // Its completion waits for "Main", so the record is in the list before it is looked for.
    if (!GetMiniFileTransIMPL()->MiniFileUploadBuffer(CBIBuffer(payload.data(), payload.size()),
                                                      &info.ddwSessionId, kCallbacks)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "mv_uploadminibuff return false");
        return false;
    }
    // Written only once the upload has started, so after a failure the caller's variable keeps its
    // old value.
    if (sessionId) *sessionId = info.ddwSessionId;
    // The record is added only after a successful start, so a failed one leaves nothing to clean
    // up.
    m_vecPending.push_back(std::move(info));
    return true;
}

// The pointer leads into the vector and goes stale as soon as a record is added or erased. Callers
// copy the record before they run any callback.
tagBuffMsgInfo* CBufferMsg::Find(uint64_t sessionId) {
    auto it = std::find_if(m_vecPending.begin(), m_vecPending.end(),
                           [&](const tagBuffMsgInfo& info) { return info.ddwSessionId == sessionId; });
    return it == m_vecPending.end() ? nullptr : &*it;
}

// For a download, data is the payload itself. For an upload it is the id of the stored file, which
// the announcement passes on together with fileKey.
void CBufferMsg::OnMinifileTransferComplete(uint64_t sessionId, uint32_t error, std::string data,
                                            std::string fileKey) {
    if (!IsOnMainTask()) {
        core::SyncOnMain<&CBufferMsg::OnMinifileTransferComplete>("OnMinifileTransferComplete", this,
                                                                  sessionId, error, data, fileKey);
        return;
    }
    tagBuffMsgInfo* found = Find(sessionId);
    if (!found) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "download buff can not find info!!!session[%llu] error[%d]",
                 U64(sessionId), static_cast<int>(error));
        return;
    }
    // Copied because the callbacks below may start another send, whose push_back can move the
    // vector's storage.
    const tagBuffMsgInfo info = *found;
    if (!info.bUpload) {
        // Scheduled ahead of the checks so that every way out of the download branch is covered.
        CleanMsg(sessionId, kCleanDelayMs);
        // A failed download ends in the log: a received message has no result callback, and its
        // business handler is not called.
        if (error != 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "download buff session[%llu] error[%d]", U64(sessionId),
                     static_cast<int>(error));
            return;
        }
        // The digest came with the announcement and must equal the 16 raw bytes computed here. One
        // of any other length can never match, so its payload is dropped.
        if (Md5Of(data.data(), data.size()) != info.strMd5) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "session[%llu] md5 check failed! buffLen[%u]",
                     U64(sessionId), static_cast<uint32_t>(data.size()));
            return;
        }
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "download OK, msg busi[%s], bufflen[%u]",
                 info.strBusiness.c_str(), static_cast<uint32_t>(data.size()));
        NotifyOnBuffMsg(info.ddwPeerDin, info.strBusiness, data, info.strExtra);
        return;
    }
    if (error != 0) {
        if (info.pfnResult) info.pfnResult(info.ddwPeerDin, sessionId, info.dwUser1, info.ddwUser2, error);
        CleanMsg(sessionId, kCleanDelayMs);
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "upload buff session[%llu] error[%d]", U64(sessionId),
                 static_cast<int>(error));
        return;
    }
    // The record stays in the list on this path, since OnSendResult needs it to find the callback.
    // The field numbers must stay in step with DecodeBuffMsgAnnouncement, which reads all of the
    // inner fields except 6, the time.
    MessageFieldStore message;
    message.SetUInt32(1, 1);
    MessageFieldStore* announcement = message.AddMessage(2);
    announcement->SetBytes(1, info.strBusiness);
    announcement->SetBytes(2, info.strExtra);
    announcement->SetBytes(3, data);
    announcement->SetUInt32(4, kFetchAsBuffer);
    announcement->SetBytes(5, info.strMd5);
    announcement->SetUInt32(6, DEVMSG::CorrectedNow());
    announcement->SetBytes(7, fileKey);
    std::string body;
    message.SerializeToString(&body, false);
    DEVMSG::tagMsgHead head;
    head.dwToUin = info.ddwPeerDin;
    head.dwSubType = kSubTypeBuffMsg;
    // Points into body, so body must stay alive and unchanged until SendSimpleCCMsg has returned.
    head.pBody = reinterpret_cast<const uint8_t*>(body.data());
    head.dwBodyLen = static_cast<uint32_t>(body.size());
    // The session id travels with the message and comes back in the head given to
    // OnBuffMsgSendResult, which is how the result finds its record.
    head.ddwUserData = sessionId;
    head.dwExtFlag = info.dwExtFlag;
    head.dwRouteFlags = info.dwRouteFlags;
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "upload OK, send CC msg busi[%s], bufflen[%u]",
             info.strBusiness.c_str(), static_cast<uint32_t>(body.size()));
    if (!GetSimpleMsgCenterWraper()->SendSimpleCCMsg(&head, &CBufferMsg::OnBuffMsgSendResult)) {
        // Refused before it left: the sender still hears its one result.
        OnSendResult(sessionId, kSendNotStarted);
    }
}

void CBufferMsg::OnBuffMsgSendResult(uint32_t result, const uint8_t*, uint32_t,
                                     const DEVMSG::tagMsgHead* head) {
    if (head) GetBufferMsg()->OnSendResult(head->ddwUserData, result);
}

// Ends a send with the announcement's result. Once the record has been cleaned, a further result
// for the same session finds nothing and is ignored.
void CBufferMsg::OnSendResult(uint64_t sessionId, uint32_t result) {
    CheckOnMainTask("CBufferMsg::OnSendResult");
    const tagBuffMsgInfo* found = Find(sessionId);
    if (!found) return;
    const tagBuffMsgInfo info = *found;
    CleanMsg(sessionId, kCleanDelayMs);
    if (info.pfnResult) info.pfnResult(info.ddwPeerDin, sessionId, info.dwUser1, info.ddwUser2, result);
}

void CBufferMsg::OnCCBuffMsg(const tag_st_inst_info*, const DEVMSG::tagMsgHead* head) {
    if (!head || head->dwMsgType != DEVMSG::kMsgTypeCC || head->dwSubType != kSubTypeBuffMsg) return;
    GetBufferMsg()->OnReceive(head->dwFromUin, std::string(reinterpret_cast<const char*>(head->pBody),
                                                           head->pBody ? head->dwBodyLen : 0));
}

// Works on the bytes alone, without the pending list or the singleton. On false, out is left
// untouched, because nothing is assigned until the nested message has been found.
bool DecodeBuffMsgAnnouncement(const std::string& body, BuffMsgAnnouncement& out) {
    MessageFieldStore message;
    MessageFieldStore* announcement = nullptr;
    if (!message.ParseFromArray(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size())) ||
        !(announcement = message.GetMessage(2))) {
        return false;
    }
    out.strBusiness = announcement->GetBytes(1);
    out.strExtra = announcement->GetBytes(2);
    out.strFileId = announcement->GetBytes(3);
    out.dwFetchMode = announcement->GetUInt32(4);
    out.strMd5 = announcement->GetBytes(5);
    out.strFileKey = announcement->GetBytes(7);
    return true;
}

void CBufferMsg::OnReceive(uint64_t din, const std::string& body) {
    CheckOnMainTask("CBufferMsg::OnReceive");
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "on receive CC buffer msg 0x24, bufflen[%u]",
             static_cast<uint32_t>(body.size()));
    BuffMsgAnnouncement announcement;
    if (!DecodeBuffMsgAnnouncement(body, announcement)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "on receive CC buffer Decode failed!");
        return;
    }
    // Announcements with any other fetch mode are dropped without a log line.
    if (announcement.dwFetchMode != kFetchAsBuffer) return;
    // bUpload keeps its default of 0, which sends the completion into the download branch.
    tagBuffMsgInfo info;
    info.ddwPeerDin = din;
    info.strBusiness = std::move(announcement.strBusiness);
    info.strExtra = std::move(announcement.strExtra);
    info.strMd5 = std::move(announcement.strMd5);
    if (!GetMiniFileTransIMPL()->MiniFileDownloadToBuffer(announcement.strFileId, announcement.strFileKey,
                                                          &info.ddwSessionId, kCallbacks)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "buffer msg from[%llu]: the download cannot start", U64(din));
        return;
    }
    // Adding the record after the start is in time, because the completion needs "Main" and this
    // method is still occupying it.
    m_vecPending.push_back(std::move(info));
}

void CBufferMsg::NotifyOnBuffMsg(uint64_t din, std::string business, std::string payload, std::string extra) {
    if (!IsOnMainTask()) {
        core::PostToMain<&CBufferMsg::NotifyOnBuffMsg>("NotifyOnBuffMsg", this, din, business, payload,
                                                       extra);
        return;
    }
    PfnBuffMsgHandler handler = nullptr;
    size_t handlers = 0;
    {
        // The lock covers only the lookup. Calling the handler while holding it would deadlock if
        // that handler called RegMsgHandler, because std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard lock(m_lock);
        auto it = m_BufferHandlerMap.find(business);
        if (it != m_BufferHandlerMap.end()) handler = it->second;
        handlers = m_BufferHandlerMap.size();
    }
    if (!handler) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "NotifyOnBuffMsg can not find business handler [%s] m_BufferHandlerMap.size[%u]",
                 business.c_str(), static_cast<uint32_t>(handlers));
        return;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "NotifyOnBuffMsg business handler [%s] m_BufferHandlerMap.size[%u]",
             business.c_str(), static_cast<uint32_t>(handlers));
    handler(din, business, payload, extra);
}

// With no main task nothing is posted and the record stays in the list.
void CBufferMsg::CleanMsg(uint64_t sessionId, uint32_t delayMs) {
    CVXTaskBase* main = GetMainTask();
    if (!main) return;
    // The id is captured instead of a pointer or index, as the vector may have changed before the
    // delay ends. Cleaning one session twice is harmless, since the second pass matches nothing.
    main->PostDelayed(
        [this, sessionId] {
            m_vecPending.erase(
                std::remove_if(m_vecPending.begin(), m_vecPending.end(),
                               [&](const tagBuffMsgInfo& info) { return info.ddwSessionId == sessionId; }),
                m_vecPending.end());
        },
        delayMs);
}

CBufferMsg* GetBufferMsg() {
    // Initialisation of a local static is thread-safe, so simultaneous first calls still build one
    // object. Delayed work that captured this relies on its never being destroyed.
    static CBufferMsg* msg = new CBufferMsg;  // lives until the process ends
    return msg;
}
