/*
 * Moves data points between callers and two transports. A send encodes its points and picks a CC
 * message or a buffer message by size; a result handler later turns the callback, carried as an
 * integer, back into a typed function pointer. Receivers for both transports decode into a source
 * and a point array and pass them to OnRecvDataPoint, which matches acknowledgements to remembered
 * cookies by sequence number and runs other points through the filters. The receivers are
 * registered once, by InitDataPoint or by the first send, whichever comes first.
 */
#include "core/messaging/data_point_filter_mgr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/messaging/buffer_msg.h"
#include "core/messaging/message_field_store.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "core/session/sdk_identity.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.data_point";
// Names the buffer messages both when sending and when selecting received ones, so both ends must
// use the same text.
constexpr const char* kBusiness = "10000-DataPoint";
constexpr uint32_t kSubTypeDataPoint = 0x09;
constexpr uint32_t kResultRefused = 1;

unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// The unsigned number of a sequence text; nothing when it is not one.
bool ParseSeq(const tag_st_dp_buf& buf, uint64_t& out) {
    if (!buf.pBuf || buf.dwLen == 0) return false;
    const std::string text(reinterpret_cast<const char*>(buf.pBuf), buf.dwLen);
    char* end = nullptr;
    // strtoull does not reset errno on success, so an old error would otherwise look like a
    // failure here. A number beyond 64 bits sets it, and "12a" is turned down because parsing
    // stops at the letter.
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == 0;
}

std::string Text(const tag_st_dp_buf& buf) {
    return buf.pBuf ? std::string(reinterpret_cast<const char*>(buf.pBuf), buf.dwLen) : std::string();
}

// The callback comes back as the integer that SendEncoded passed along. The cast is right only
// because SendEncoded chooses this handler for SetDataPoint and the next one for
// mv_impl_send_cc_datapoint.
void OnSetDataPointResult(uint32_t result, const uint8_t*, uint32_t, const DEVMSG::tagMsgHead* head) {
    if (!head) return;
    if (auto cb = reinterpret_cast<CDataPointFilterMgr::PfnSetDataPointResult>(head->ddwUserData)) {
        cb(result, head->dwToUin, head->dwUserWord);
    }
}

void OnSendDataPointResult(uint32_t result, const uint8_t*, uint32_t, const DEVMSG::tagMsgHead* head) {
    if (!head) return;
    auto cb = reinterpret_cast<CDataPointFilterMgr::PfnSendDataPointResult>(head->ddwUserData);
    if (!cb) return;
    // Decodes the sent body again to give the callback its name and points. The copies are
    // released when this function returns, so the callback must copy what it wants to keep. If
    // decoding fails, the result is still reported, with no points.
    CDecodedDataPoints sent;
    sent.Decode(head->pBody, head->dwBodyLen);
    cb(result, head->dwToUin, Bytes(sent.ApiName().c_str()), static_cast<uint32_t>(sent.ApiName().size()),
       sent.Points(), sent.Count(), head->dwUserWord);
}

void OnBuffSetDataPointResult(uint64_t din, uint64_t, uint32_t cookie, uint64_t callback, uint32_t result) {
    if (auto cb = reinterpret_cast<CDataPointFilterMgr::PfnSetDataPointResult>(callback))
        cb(result, din, cookie);
}

void OnBuffSendDataPointResult(uint64_t din, uint64_t, uint32_t cookie, uint64_t callback, uint32_t result) {
    if (auto cb = reinterpret_cast<CDataPointFilterMgr::PfnSendDataPointResult>(callback)) {
        // This result arrives without the message body, so the name and points are reported as
        // null with zero lengths.
        cb(result, din, nullptr, 0, nullptr, 0, cookie);
    }
}

void OnCCDataPoint(const tag_st_inst_info* sender, const DEVMSG::tagMsgHead* head) {
    if (!head || head->dwMsgType != DEVMSG::kMsgTypeCC || head->dwSubType != kSubTypeDataPoint) return;
    tag_st_dp_source source;
    source.ddwFromDin = head->dwFromUin;
    source.dwClientType = head->dwClientType;
    if (sender) {
        source.dwAppPid = sender->dwAppPid;
        source.dwInstId = sender->dwInstId;
        source.dwPlatform = sender->dwPlatform;
        source.dwOpenAppId = sender->dwOpenAppId;
        source.dwProductId = sender->dwProductId;
        source.dwSSOBid = sender->dwSSOBid;
        // The guid is borrowed from the sender's record, not copied, so it must not be used after
        // this call.
        source.bufGuid = {const_cast<uint8_t*>(sender->bufGuid.GetBuffer()),
                          static_cast<uint32_t>(sender->bufGuid.GetSize())};
    }
    CDecodedDataPoints received;
    if (!received.Decode(head->pBody, head->dwBodyLen)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnCCDataPoint from[%llu]: body of %u bytes does not parse",
                 U64(head->dwFromUin), head->dwBodyLen);
        return;
    }
    const std::string& api = received.ApiName();
    // Only messages with a zero route word reach the manager. Others are announced to the app's
    // notify object with the word split into low and high halves: 0x0000000200000001 gives 1, then
    // 2. That event carries the name length and the point count, not the points themselves.
    if (head->ddwRouteField7 == 0) {
        GetDataPointFilterMgr()->OnRecvDataPoint(&source, Bytes(api.c_str()),
                                                 static_cast<uint32_t>(api.size()), received.Points(),
                                                 received.Count());
    } else if (IIMNotify* notify = GetAppNotify()) {
        const uint64_t route = head->ddwRouteField7;
        notify->OnDataPointEvent22({static_cast<uint32_t>(route), static_cast<uint32_t>(route >> 32), 0, 0,
                                    static_cast<uint32_t>(api.size()), received.Count()});
    }
}

void OnBuffDataPoint(uint64_t din, const std::string& business, const std::string& payload,
                     const std::string&) {
    if (business != kBusiness) return;
    MessageFieldStore message;
    if (!message.ParseFromArray(Bytes(payload.data()), static_cast<uint32_t>(payload.size()))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnBuffDataPoint from[%llu]: payload does not parse",
                 U64(din));
        return;
    }
    tag_st_dp_source source;
    source.ddwFromDin = din;
    // Mirrors the wrapper built in SendEncoded: field 1 is the sender's client type and field 2
    // the encoded points, in the same form as a CC body. Changing one side means changing the
    // other.
    source.dwClientType = message.GetUInt32(1);
    const std::string& body = message.GetBytes(2);
    CDecodedDataPoints received;
    if (!received.Decode(Bytes(body.data()), static_cast<uint32_t>(body.size()))) return;
    const std::string& api = received.ApiName();
    GetDataPointFilterMgr()->OnRecvDataPoint(&source, Bytes(api.c_str()), static_cast<uint32_t>(api.size()),
                                             received.Points(), received.Count());
}

}  // namespace

CDataPointFilterMgr::~CDataPointFilterMgr() { DetachCalls(); }

void CDataPointFilterMgr::InitDataPoint(PfnRecv onRecv, PfnAck onAck) {
    // Both callbacks are stored before the receivers are registered, so a message that arrives
    // right after the first registration finds them. A later call replaces the callbacks but
    // registers nothing again.
    m_pfnRecv = onRecv;
    m_pfnAck = onAck;
    InitDataPointOnce();
}

void CDataPointFilterMgr::InitDataPointOnce() {
    // A thread that arrives during the first call waits until both receivers are registered, so no
    // sender goes on without them.
    std::call_once(m_initOnce, [] {
        GetSimpleMsgCenterWraper()->RegOnSimpleCCMsg(kSubTypeDataPoint, &OnCCDataPoint);
        GetBufferMsg()->RegMsgHandler(kBusiness, &OnBuffDataPoint);
    });
}

void CDataPointFilterMgr::SetDataPoint(uint64_t din, const tag_st_data_point* points, uint32_t count,
                                       uint32_t cookie, PfnSetDataPointResult callback, bool bWantAck,
                                       uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    InitDataPointOnce();
    // A null array counts as no points, which the encoder then rejects.
    std::vector<tag_st_data_point> copies(points ? count : 0);
    // Sized in full before the loop because the copies point into these strings. Growing the
    // vector later could move short texts, which may be stored inside the string objects, and
    // leave those pointers dangling.
    std::vector<std::string> seqTexts(copies.size());
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < copies.size(); ++i) {
        // A shallow copy: value, type and extra still point at the caller's bytes. Only the
        // sequence buffer is replaced, so the caller's records stay unchanged.
        copies[i] = points[i];
        const uint32_t number = NextDataPointSeq();
        // Unsigned, the form the encoder keeps: a signed text from 2^31 on would be re-numbered
        // there and no longer match the number the cookie is registered under.
        seqTexts[i] = std::to_string(number);
        copies[i].bufSeq = {reinterpret_cast<uint8_t*>(seqTexts[i].data()),
                            static_cast<uint32_t>(seqTexts[i].size())};
        if (bWantAck) numbers.push_back(number);
    }
    // Registered before the message leaves: both calls post to "Main" in this order.
    if (bWantAck && cookie != 0) AddCCDataPointCookie(din, cookie, numbers);
    std::string body;
    if (EncodeDataPoints(Bytes(kApiSetDataPoint), static_cast<uint32_t>(std::strlen(kApiSetDataPoint)),
                         copies.data(), static_cast<uint32_t>(copies.size()), &body) != kDPOk) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SetDataPoint to[%llu]: nothing to encode", U64(din));
        return;
    }
    // A refusal means no transport took the message and no handler will run, so the callback is
    // called here, on the caller's thread. A posted message reports through its handler instead.
    // The false selects the handler that matches this callback's type.
    if (SendEncoded(din, body, cookie, reinterpret_cast<uint64_t>(callback), false, dwExtFlag,
                    dwRouteFlags) == SendOutcome::kRefused &&
        callback) {
        callback(kResultRefused, din, cookie);
    }
}

void CDataPointFilterMgr::mv_impl_send_cc_datapoint(uint64_t din, const uint8_t* apiName, uint32_t apiNameLen,
                                                    const tag_st_data_point* points, uint32_t count,
                                                    uint32_t cookie, PfnSendDataPointResult callback,
                                                    uint32_t dwExtFlag, uint32_t dwRouteFlags) {
    InitDataPointOnce();
    std::string body;
    // The points are encoded as given, so a canonical sequence text survives and any other is
    // replaced by the encoder. No cookie is registered, so a device's answer to these numbers is
    // not matched to this send.
    if (EncodeDataPoints(apiName, apiNameLen, points, count, &body) != kDPOk) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "mv_impl_send_cc_datapoint to[%llu]: nothing to encode",
                 U64(din));
        return;
    }
    if (SendEncoded(din, body, cookie, reinterpret_cast<uint64_t>(callback), true, dwExtFlag, dwRouteFlags) ==
            SendOutcome::kRefused &&
        callback) {
        callback(kResultRefused, din, nullptr, 0, nullptr, 0, cookie);
    }
}

CDataPointFilterMgr::SendOutcome CDataPointFilterMgr::SendEncoded(uint64_t din, const std::string& body,
                                                                  uint32_t cookie, uint64_t callback,
                                                                  bool wantsResultEx, uint32_t dwExtFlag,
                                                                  uint32_t dwRouteFlags) {
    const auto size = static_cast<uint32_t>(body.size());
    // 649 bytes still go as a CC message; 650 take the buffer route below.
    if (size <= kMaxCCBody) {
        GetIMEngine()->SendCCMsg(din, kSubTypeDataPoint, tag_bi_buf(body.data(), body.size()), 0, cookie,
                                 wantsResultEx ? &OnSendDataPointResult : &OnSetDataPointResult, dwExtFlag,
                                 dwRouteFlags, callback);
        return SendOutcome::kPosted;
    }
    // The buffer route is used only if the caller allowed the server route; otherwise the send is
    // refused before anything leaves.
    if ((dwRouteFlags & DEVMSG::kRouteServer) == 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "data point of %u bytes to[%llu] needs the server route",
                 size, U64(din));
        return SendOutcome::kRefused;
    }
    if (wantsResultEx) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "mv_impl_send_cc_datapoint, buff len[%u], goto buff msg!!!",
                 size);
    }
    MessageFieldStore payload;
    payload.SetUInt32(1, GetClientType());
    payload.SetBytes(2, body);
    std::string bytes;
    payload.SerializeToString(&bytes, false);
    const bool started = GetBufferMsg()->SendBuffMsg(
        din, kBusiness, bytes, std::string(), cookie, callback, nullptr,
        wantsResultEx ? &OnBuffSendDataPointResult : &OnBuffSetDataPointResult, dwExtFlag, dwRouteFlags);
    return started ? SendOutcome::kPosted : SendOutcome::kRefused;
}

void CDataPointFilterMgr::OnRecvDataPoint(const tag_st_dp_source* source, const uint8_t* apiName,
                                          uint32_t apiNameLen, tag_st_data_point* points, uint32_t count) {
    if (!source || !apiName || !points || count == 0) return;
    const std::string api(reinterpret_cast<const char*>(apiName), apiNameLen);
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnRecvDataPoint from[%llu] api_name[%s]", U64(source->ddwFromDin),
             api.c_str());
    if (api == kApiSetDataPointRes) {
        uint32_t cookie = 0;
        // Stops at the first point that yields a cookie, as one number identifies the whole send.
        // With the texts "x" and "2", the first does not parse and the second is looked up.
        for (uint32_t i = 0; i < count && cookie == 0; ++i) {
            // Per point at the detail level: a message may carry any number of points.
            if (vx::LogEnabled(VXLOG_DETAIL)) {
                vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnRecvDataPoint id[%u] seq[%s]",
                         points[i].dwPropertyId, Text(points[i].bufSeq).c_str());
            }
            uint64_t number = 0;
            // Sequence numbers have 32 bits. Without the upper bound, 4294967297 would be cut to 1
            // and could match a different send.
            if (ParseSeq(points[i].bufSeq, number) && number != 0 && number <= UINT32_MAX) {
                cookie = FindCCDataPointCookie(source->ddwFromDin, static_cast<uint32_t>(number));
            }
        }
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnRecvDataPoint cookie[%u]", cookie);
        PfnAck onAck = m_pfnAck.load();
        // An answer that matches no cookie, or comes while no acknowledgement callback is
        // installed, is not dropped: it goes on below like any other received data.
        if (cookie != 0 && onAck) {
            onAck(source->ddwFromDin, source->dwClientType, cookie, points, count);
            return;
        }
    }
    std::vector<tag_st_data_point> remaining;
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "OnRecvDataPoint from[%llu] points[%u]", U64(source->ddwFromDin),
             count);
    for (uint32_t i = 0; i < count; ++i) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnRecvDataPoint id[%u]", points[i].dwPropertyId);
        // A filter that returns true consumes the point. The copies kept here share their buffers
        // with the caller's array, so they are valid only while it is.
        if (!CallDPFilter(source, apiName, apiNameLen, &points[i])) remaining.push_back(points[i]);
    }
    PfnRecv onRecv = m_pfnRecv.load();
    if (!remaining.empty() && onRecv) {
        onRecv(source, api.c_str(), apiNameLen, remaining.data(), static_cast<uint32_t>(remaining.size()));
    }
}

bool CDataPointFilterMgr::CallDPFilter(const tag_st_dp_source* source, const uint8_t* apiName,
                                       uint32_t apiNameLen, const tag_st_data_point* point) {
    // Off the main task the call runs itself there and waits for the answer, so the map is read on
    // one thread. If there is no main task, it runs in place.
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CDataPointFilterMgr::CallDPFilter>("CallDPFilter", this, source, apiName,
                                                                    apiNameLen, point);
    }
    if (!point) return false;
    auto it = m_mapFilters.find(point->dwPropertyId);
    if (it == m_mapFilters.end()) return false;
    // Filters run in the order stored, and the first that returns true ends the search.
    for (PfnDPFilter filter : it->second) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "CallDPFilter in");
        if (filter(source, apiName, apiNameLen, point)) return true;
    }
    return false;
}

void CDataPointFilterMgr::AddCCDataPointCookie(uint64_t din, uint32_t cookie, std::vector<uint32_t> numbers) {
    // Keeps the ring on the main task. Unlike CallDPFilter it does not wait, as there is no result
    // to return.
    if (!IsOnMainTask() && GetMainTask()) {
        core::PostToMain<&CDataPointFilterMgr::AddCCDataPointCookie>("AddCCDataPointCookie", this, din,
                                                                     cookie, numbers);
        return;
    }
    // Zero is what FindCCDataPointCookie returns for "not found", so it cannot be a stored cookie.
    if (cookie == 0) return;
    // The ring grows to 300 entries and then overwrites the oldest: index 300 gives slot 0 again.
    const uint32_t index = m_dwRingIndex % kCookieRingSize;
    CookieEntry entry{std::move(numbers), cookie, din};
    if (index < m_vecCookieRing.size()) {
        m_vecCookieRing[index] = std::move(entry);
    } else {
        m_vecCookieRing.push_back(std::move(entry));
    }
    ++m_dwRingIndex;
}

// Does not move itself to the main task, so it must be called there. Both device and number have
// to match, which keeps another device's answer from using up the cookie.
uint32_t CDataPointFilterMgr::FindCCDataPointCookie(uint64_t din, uint32_t number) {
    for (CookieEntry& entry : m_vecCookieRing) {
        if (entry.u64Din != din) continue;
        if (std::find(entry.lstSeq.begin(), entry.lstSeq.end(), number) == entry.lstSeq.end()) continue;
        // Empties the list for all points of the send, so a later answer to another of its numbers
        // finds nothing. The entry keeps its slot, which leaves the order of overwriting intact.
        entry.lstSeq.clear();  // acknowledged once
        return entry.dwCookie;
    }
    return 0;
}

CDataPointFilterMgr* GetDataPointFilterMgr() {
    static CDataPointFilterMgr* mgr = new CDataPointFilterMgr;  // lives until the process ends
    return mgr;
}
