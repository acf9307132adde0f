/*
 * Sends the device binding requests (bind, unbind, erase, remark, bound state, binder list and
 * device list) and passes their outcomes to m_pSink. Each request method fills an inner message
 * and usually a context object, and Send wraps them in a common envelope. The outcome arrives
 * later in OnReply or OnTimeOut, which read the device number, remark or serial number back from
 * that context. Two kinds of pushed notice come in through OnSysDevMsg and become bind
 * notifications. m_pSink is called without a null check, so it must be set before a request or
 * notice can reach it.
 */
#include "core/devices/device_bind.h"

#include <cstdio>
#include <string>

#include "core/devices/device_info_map.h"
#include "core/devices/device_notice.h"
#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/session/app_info.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTagBind = "smartdevice.device_mgr.bind";
constexpr const char* kTagRemark = "smartdevice.device_mgr.remark";
constexpr const char* kTagUnbind = "smartdevice.device_mgr.unbind";
constexpr const char* kTagErase = "smartdevice.device_mgr.erase";
constexpr const char* kTagBinderList = "smartdevice.device_mgr.binder_list";
constexpr const char* kTagDeviceList = "smartdevice.device_mgr.device_list";

// Each number is used twice in a request: as field 1 of the envelope and, in hex, as the end of
// the service command name. OnReply switches on the number found in the reply's envelope.
constexpr uint16_t kCmdErase = 0x630;
constexpr uint16_t kCmdUnBind = 0x631;
constexpr uint16_t kCmdBind = 0x632;
constexpr uint16_t kCmdBinderList = 0x633;
constexpr uint16_t kCmdDeviceList = 0x634;
constexpr uint16_t kCmdBindState = 0x60F;
constexpr uint16_t kCmdRemark = 0x61D;
constexpr uint32_t kBinderListServiceType = 4;
// OnReply turns this result into 0, so the sink sees an account without devices as a successful
// empty list.
constexpr uint32_t kEmptyDeviceListResult = 0x45C;

// The two notices carry the device number in different places: 0x13 in the message head, 0x23 in
// the body.
constexpr uint32_t kNoticeSubType13 = 0x13;
constexpr uint32_t kNoticeSubType23 = 0x23;

using ULL = unsigned long long;

// The tag of each command's lines and the line of its failed send.
struct CommandText {
    uint16_t wCmd;
    const char* szTag;
    // Used as a format string with one unsigned 64-bit argument, so a text may hold at most one
    // %llu. Texts without a placeholder leave the argument unused.
    const char* szSendFailed;
};
// The first entry doubles as the fallback of TextOf, so moving the bind entry changes the tag
// under which unknown commands are logged.
constexpr CommandText kCommandTexts[] = {
    {kCmdBind, kTagBind, "[CDeviceBind::Bind]SendDataPlain failed\n"},
    {kCmdErase, kTagErase, "[CDeviceBind::Erase]SendDataPlain failed\n"},
    {kCmdUnBind, kTagUnbind, "[CDeviceBind::UnBind]SendDataPlain failed\n"},
    {kCmdRemark, kTagBind, "[CDeviceBind::SetRemark]SendDataPlain failed\n"},
    {kCmdBindState, kTagBind, "[CDeviceBind::QueryIsDeviceHasBeenBinded] Send fail"},
    {kCmdBinderList, kTagDeviceList, "[CDeviceBind::FetchBinderList] din:%llu Send failed"},
    {kCmdDeviceList, kTagDeviceList, "[CDeviceBind::FetchDeviceList] tinyid:%llu Send failed"},
};

// Never fails: a command that is not in the table, such as 0 from a damaged reply, gets the bind
// entry.
const CommandText& TextOf(uint16_t wCmd) {
    for (const CommandText& text : kCommandTexts) {
        if (text.wCmd == wCmd) return text;
    }
    return kCommandTexts[0];
}

// The context of a request, read by kind: a reply may name another command than its request did.
uint64_t ContextDin(const tag_pt_cs_rq* request) {
    // A null request gives a null context, every cast then yields null, and the result is 0. The
    // same 0 comes back for the device list, which has no context, and for the bound-state query,
    // whose context holds a serial number instead.
    tag_st_obj* context = request ? request->pContext : nullptr;
    if (auto* bind = dynamic_cast<tag_pt_bind_info*>(context)) return bind->u64Din;
    if (auto* remark = dynamic_cast<tag_pt_remark_info*>(context)) return remark->u64Din;
    if (auto* auth = dynamic_cast<tag_pt_auth_info*>(context)) return auth->u64Din;
    return 0;
}

// The remark comes from the request's context because OnReply does not look for it in the reply.
// Any other kind of context gives an empty text.
bi_str_utf8 ContextRemark(const tag_pt_cs_rq* request) {
    auto* remark = dynamic_cast<tag_pt_remark_info*>(request ? request->pContext : nullptr);
    return remark ? remark->strRemark : bi_str_utf8();
}

// The serial number is what ties a bound-state answer to its question, since that query is made
// without a device number.
bi_str_utf8 ContextSerialNum(const tag_pt_cs_rq* request) {
    auto* query = dynamic_cast<tag_pt_is_device_binded_info*>(request ? request->pContext : nullptr);
    return query ? query->strSerialNum : bi_str_utf8();
}

// The request methods keep the returned pointer in a local variable, so the context stays alive
// while Send takes it as a raw pointer.
template <class T>
CRefPtr<T> MakeContext() {
    return CRefPtr<T>(new T, false);
}

void PutBytes(MessageFieldStore& store, uint32_t field, const CBIBuffer& bytes) {
    store.SetBytes(field, bytes.GetBuffer(), static_cast<uint32_t>(bytes.GetSize()));
}

// Reads the repeated field 2 of a device list reply, one record per entry and in the reply's
// order. Nothing is filtered or merged, so duplicates in the reply stay duplicates in the list.
std::vector<tag_st_device_info> ReadDeviceList(MessageFieldStore& inner) {
    std::vector<tag_st_device_info> list;
    const uint32_t count = inner.GetMessageCount(2);
    for (uint32_t i = 0; i < count; ++i) {
        MessageFieldStore* entry = inner.GetMessageAt(2, i);
        tag_st_device_info record;
        record.dwDeviceStatus = kDeviceStatusListed;
        record.u64Din = entry->GetUInt64(1);
        record.dwUserType = entry->GetUInt32(2);
        // The product details are an optional nested message. Without it the serial number,
        // product id and name keep their defaults, and the device is still listed.
        if (MessageFieldStore* info = entry->GetMessage(3)) {
            record.strSerialNum = info->GetBytes(1);
            record.dwProductId = info->GetUInt32(2);
            record.strName = info->GetBytes(3);
        }
        record.strRemark = entry->GetBytes(4);
        vxsyslog(
            VXLOG_INFO, kTagDeviceList, __LINE__,
            "FetchDeviceList[ NO:%d ]device din:%lld productId:%u name:%s remark:%s serialnum:%s, isadmin:%d",
            static_cast<int>(i + 1), static_cast<long long>(record.u64Din), record.dwProductId,
            record.strName.c_str(), record.strRemark.c_str(), record.strSerialNum.c_str(),
            static_cast<int>(record.dwUserType));
        // The move must come after the log line, which still reads the record's texts.
        list.push_back(std::move(record));
    }
    return list;
}

}  // namespace

// Registers for both notice sub types. The device map is consulted on each notice to see whether
// the device is in the account's list.
CDeviceBind::CDeviceBind(const CDeviceInfoMap& accountDevices) : m_accountDevices(accountDevices) {
    GetMsgCenter()->RegSysDevMsgSink(DEVMSG::kMsgTypeCC, kNoticeSubType13, this);
    GetMsgCenter()->RegSysDevMsgSink(DEVMSG::kMsgTypeCC, kNoticeSubType23, this);
}

// Shared last step of every request. If the message cannot be sent, fail runs before this method
// returns, so the callers' lambdas may capture their locals by reference; storing fail for later
// would leave those references dangling.
template <class Fail>
bool CDeviceBind::Send(uint16_t wCmd, const MessageFieldStore& inner, tag_st_obj* context, uint64_t logArg,
                       Fail fail) {
    CheckOnMainTask("CDeviceBind::Send");
    std::string innerBytes;
    inner.SerializeToString(&innerBytes, false);
    // The envelope holds the command in field 1, the service type in 2, the result in 3 and the
    // serialized inner message in 4. OnReply reads fields 1, 3 and 4 at the same places, so a
    // request simply sends result 0.
    MessageFieldStore envelope;
    envelope.SetUInt32(1, wCmd);
    envelope.SetUInt32(2, wCmd == kCmdBinderList ? kBinderListServiceType : 0);
    envelope.SetUInt32(3, 0);
    envelope.SetBytes(4, innerBytes);
    std::string body;
    envelope.SerializeToString(&body, false);

    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    // The command is also kept on the request itself, so that ReportFailure can choose the right
    // sink method when there is no usable reply.
    request->wCmd = wCmd;
    request->SetContext(context);
    char serviceCmd[32];
    // The hex digits are lower case, so 0x60F becomes "KelpSvc_device.0x60f". The longest name has
    // 17 fixed characters and 4 digits, 22 bytes with the terminator, which fits the buffer.
    std::snprintf(serviceCmd, sizeof serviceCmd, "KelpSvc_device.0x%x", wCmd);
    if (!GetCSProcessor()->SendDataWithPB(request.get(), serviceCmd, CBIBuffer(std::string_view(body)),
                                          this)) {
        const CommandText& text = TextOf(wCmd);
        vxsyslog(VXLOG_ERROR, text.szTag, __LINE__, text.szSendFailed, static_cast<ULL>(logArg));
        // A failed send is told twice: through the callback and through the false return value.
        // Code that acts on both would handle the failure twice.
        fail(kDeviceResultSendFailed);
        return false;
    }
    return true;
}

// userType is not part of the message. It is handed to the sink only if sending fails; after a
// reply the type comes from the reply's field 3, and after a time-out it is 0.
bool CDeviceBind::Bind(uint64_t tinyId, uint64_t din, const tag_bi_buf& bindToken,
                       const tag_bi_buf& loginTicket, uint32_t userType) {
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__, "[CDeviceBind::Bind] cmd: KelpSvc_device.0x632");
    MessageFieldStore inner;
    inner.SetUInt64(1, tinyId);
    inner.SetUInt64(2, din);
    // An empty token leaves field 3 out altogether, unlike the login ticket below.
    if (!bindToken.IsEmpty()) PutBytes(inner, 3, bindToken);
    PutBytes(inner, 4, loginTicket);  // also when empty
    auto context = MakeContext<tag_pt_bind_info>();
    context->u64Din = din;
    return Send(kCmdBind, inner, context.get(), 0,
                [&](uint32_t result) { m_pSink->OnBindResult(din, userType, result); });
}

// Sends the same two fields as Erase; only the command number and the sink method that hears the
// outcome differ.
bool CDeviceBind::UnBind(uint64_t tinyId, uint64_t din) {
    vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__, "[CDeviceBind::UnBind] cmd: KelpSvc_device.0x631");
    MessageFieldStore inner;
    inner.SetUInt64(1, tinyId);
    inner.SetUInt64(2, din);
    auto context = MakeContext<tag_pt_bind_info>();
    context->u64Din = din;
    return Send(kCmdUnBind, inner, context.get(), 0,
                [&](uint32_t result) { m_pSink->OnUnBindResult(din, result); });
}

// Uses the same context type as Bind and UnBind, as the device number is all that the outcome
// needs.
bool CDeviceBind::Erase(uint64_t tinyId, uint64_t din) {
    vxsyslog(VXLOG_INFO, kTagErase, __LINE__, "[CDeviceBind::Erase] cmd: KelpSvc_device.0x630, din:%llu",
             static_cast<ULL>(din));
    MessageFieldStore inner;
    inner.SetUInt64(1, tinyId);
    inner.SetUInt64(2, din);
    auto context = MakeContext<tag_pt_bind_info>();
    context->u64Din = din;
    return Send(kCmdErase, inner, context.get(), 0,
                [&](uint32_t result) { m_pSink->OnEraseResult(din, result); });
}

bool CDeviceBind::SetRemark(uint64_t tinyId, uint64_t din, const bi_str_utf8& remark) {
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__, "[CDeviceBind::SetRemark] cmd: KelpSvc_device.0x61d, din:%llu",
             static_cast<ULL>(din));
    MessageFieldStore inner;
    inner.SetUInt64(1, tinyId);
    inner.SetUInt64(2, din);
    inner.SetBytes(3, remark);
    auto context = MakeContext<tag_pt_remark_info>();
    context->u64Din = din;
    // Kept so that OnReply and OnTimeOut can hand the sink the remark that was asked for, on
    // success and on failure alike.
    context->strRemark = remark;
    return Send(kCmdRemark, inner, context.get(), 0,
                [&](uint32_t result) { m_pSink->OnSetRemarkResult(din, result, remark); });
}

// Asks by product id and serial number whether a device is bound. The sink recognises the answer
// by the serial number, which the context carries.
bool CDeviceBind::QueryIsDeviceHasBeenBinded(uint32_t productId, const bi_str_utf8& serialNum) {
    vxsyslog(VXLOG_INFO, kTagBind, __LINE__,
             "[CDeviceBind::QueryIsDeviceHasBeenBinded] cmd: KelpSvc_device.0x60f, pid:%u, sn:%s", productId,
             serialNum.c_str());
    MessageFieldStore inner;
    inner.SetUInt32(1, productId);
    inner.SetBytes(2, serialNum);
    auto context = MakeContext<tag_pt_is_device_binded_info>();
    context->strSerialNum = serialNum;
    // A failed send reports the result with zeros and an empty name in place of the details.
    return Send(kCmdBindState, inner, context.get(), 0, [&](uint32_t result) {
        m_pSink->OnQueryIsDeviceHasBeenBinded(serialNum, result, 0, 0, 0, 0, {});
    });
}

// Asks for up to count binders from startIndex on; sequence is passed through to the service. The
// inner message has no field 3, so the numbering jumps from 2 to 4.
bool CDeviceBind::FetchBinderList(uint64_t din, uint64_t sequence, uint32_t startIndex, uint32_t count) {
    vxsyslog(
        VXLOG_INFO, kTagBinderList, __LINE__,
        "[CDeviceBind::FetchBinderList] cmd: KelpSvc_device.0x633 din:%llu, seq:%llu, startIdx:%d, reqNum:%d",
        static_cast<ULL>(din), static_cast<ULL>(sequence), static_cast<int>(startIndex),
        static_cast<int>(count));
    MessageFieldStore inner;
    inner.SetUInt64(1, din);
    inner.SetUInt64(2, sequence);
    inner.SetUInt32(4, startIndex);
    inner.SetUInt32(5, count);
    auto context = MakeContext<tag_pt_auth_info>();
    context->u64Din = din;
    // The callback does nothing, so a failed send is visible only in the return value and the log.
    // A time-out does reach the sink, through ReportFailure. The device number is passed a second
    // time to fill the %llu of the failure text.
    return Send(kCmdBinderList, inner, context.get(), din, [](uint32_t) {});
}

bool CDeviceBind::FetchDeviceList(uint64_t tinyId) {
    vxsyslog(VXLOG_INFO, kTagDeviceList, __LINE__,
             "[CDeviceBind::FetchDeviceList] cmd: KelpSvc_device.0x634");
    // Without an account id there is nothing to ask for. The sink still gets an empty list with
    // its own result code, so a caller waiting for the event is not left hanging.
    if (tinyId == 0) {
        vxsyslog(VXLOG_ERROR, kTagDeviceList, __LINE__,
                 "[CDeviceBind::FetchDeviceList] tinyid is 0, fetch failed");
        m_pSink->OnFetchDeviceList({}, kDeviceResultNoTinyId);
        return false;
    }
    MessageFieldStore inner;
    inner.SetUInt64(1, tinyId);
    inner.SetUInt64(2, 0);
    // The list belongs to the account and not to one device, so no context is needed; tinyId is
    // passed only for the failure text.
    return Send(kCmdDeviceList, inner, nullptr, tinyId,
                [&](uint32_t result) { m_pSink->OnFetchDeviceList({}, result); });
}

// The command comes from the reply's envelope, while the device number comes from the request's
// context. The context helpers therefore go by the context's type and give 0 or an empty text when
// it does not match the command.
void CDeviceBind::OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) {
    CheckOnMainTask("CDeviceBind::OnReply");
    auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply);
    if (!rs) return;
    // A body that is not an envelope reads as command 0, which no handler takes.
    MessageFieldStore envelope;
    envelope.ParseFromArray(rs->bufBody.GetBuffer(), static_cast<uint32_t>(rs->bufBody.GetSize()));
    const uint32_t cmd = envelope.GetUInt32(1);
    // Not const, because the device list case rewrites it before telling the sink.
    uint32_t result = envelope.GetUInt32(3);
    if (result != 0) {
        vxsyslog(VXLOG_ERROR, TextOf(static_cast<uint16_t>(cmd)).szTag, __LINE__,
                 "[CDeviceBind::OnReply dwCmd:%x, dwResult:%d\n", cmd, static_cast<int>(result));
    }
    const std::string& innerBytes = envelope.GetBytes(4);
    MessageFieldStore inner;
    // With no inner bytes the store stays empty and its fields read as defaults. A reply that
    // carries only an error code still reaches the sink this way.
    if (!innerBytes.empty()) {
        inner.ParseFromArray(reinterpret_cast<const uint8_t*>(innerBytes.data()),
                             static_cast<uint32_t>(innerBytes.size()));
    }
    const uint64_t din = ContextDin(request);
    const int resultInt = static_cast<int>(result);
    switch (cmd) {
        case kCmdErase:
            vxsyslog(VXLOG_INFO, kTagErase, __LINE__,
                     "[CDeviceBind::OnReply(erasedevice)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            m_pSink->OnEraseResult(din, result);
            break;
        case kCmdUnBind:
            vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__,
                     "[CDeviceBind::OnReply(unbinddevice)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            m_pSink->OnUnBindResult(din, result);
            break;
        case kCmdBind:
            vxsyslog(VXLOG_INFO, kTagBind, __LINE__,
                     "[CDeviceBind::OnReply(binddevice)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            // The user type comes from the reply, since the bind context holds only the device
            // number.
            m_pSink->OnBindResult(din, inner.GetUInt32(3), result);
            break;
        case kCmdRemark:
            vxsyslog(VXLOG_INFO, kTagRemark, __LINE__,
                     "[CDeviceBind::OnReply(setremark)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            m_pSink->OnSetRemarkResult(din, result, ContextRemark(request));
            break;
        case kCmdBindState: {
            vxsyslog(VXLOG_INFO, kTagBind, __LINE__, "[CDeviceBind::OnReply] dwCmd:%x, dwResult:%d\n", cmd,
                     resultInt);
            uint32_t bound = 0, attribute = 0;
            uint64_t account = 0, boundDin = 0;
            bi_str_utf8 name;
            if (result == 0) {
                bound = inner.GetUInt32(1);
                attribute = inner.GetUInt32(4);
                name = inner.GetBytes(5);
                // The account and device number are passed on only when the device is bound. With
                // bound 0 both stay 0, while the attribute and the name are still reported.
                if (bound == 1) {
                    account = inner.GetUInt64(3);
                    boundDin = inner.GetUInt64(2);
                }
                vxsyslog(VXLOG_INFO, kTagBind, __LINE__,
                         "QueryIsDeviceHasBeenBinded::OnReply, binded:%d, uin:%llu, din:%llu, devattr:%u, "
                         "pubdevname:%s",
                         static_cast<int>(bound), static_cast<ULL>(account), static_cast<ULL>(boundDin),
                         attribute, name.c_str());
            } else {
                vxsyslog(VXLOG_ERROR, kTagBind, __LINE__,
                         "QueryIsDeviceHasBeenBinded::OnReply, qeury failed:%d", resultInt);
            }
            m_pSink->OnQueryIsDeviceHasBeenBinded(ContextSerialNum(request), result, bound, account, boundDin,
                                                  attribute, name);
            break;
        }
        case kCmdBinderList: {
            vxsyslog(VXLOG_INFO, kTagBinderList, __LINE__,
                     "[CDeviceBind::OnReply(FetchBinderList)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            const uint64_t sequence = inner.GetUInt64(1);
            // Read as 64 bits and cut to the low 32, so 4294967297 would become 1.
            const auto indexWord = static_cast<uint32_t>(inner.GetUInt64(4));
            std::vector<tag_st_binder> binders;
            // On an error the binder list stays empty, but the sink is still called with the
            // result and with whatever sequence and index the reply held.
            if (result == 0) {
                const uint32_t count = inner.GetMessageCount(3);
                vxsyslog(VXLOG_INFO, kTagBinderList, __LINE__,
                         "[CDeviceBind::OnReply(FetchBinderList)] count: %d\n", static_cast<int>(count));
                for (uint32_t i = 0; i < count; ++i) {
                    MessageFieldStore* entry = inner.GetMessageAt(3, i);
                    binders.push_back({entry->GetUInt64(1), entry->GetUInt32(2)});
                }
            }
            vxsyslog(VXLOG_INFO, kTagBinderList, __LINE__,
                     "[CDeviceBind::OnReply(FetchBinderList)] real count: %d\n",
                     static_cast<int>(binders.size()));
            m_pSink->OnFetchBinderList(din, result, sequence, indexWord, binders);
            break;
        }
        case kCmdDeviceList: {
            vxsyslog(VXLOG_INFO, kTagDeviceList, __LINE__,
                     "[CDeviceBind::OnReply(FetchDeviceList)] dwCmd:%x, dwResult:%d\n", cmd, resultInt);
            std::vector<tag_st_device_info> list;
            if (result == 0) list = ReadDeviceList(inner);
            // This must stay below the read above: 0x45C is not 0, so the list is left empty
            // before the result is cleared. The log lines before it still show the original
            // number.
            if (result == kEmptyDeviceListResult) result = 0;  // the service's "no device"
            m_pSink->OnFetchDeviceList(std::move(list), result);
            break;
        }
        default:
            // A reply that names no command of ours (a damaged one reads as command 0) still ends
            // its request, which would otherwise never hear its outcome.
            vxsyslog(VXLOG_ERROR, kTagDeviceList, __LINE__,
                     "[CDeviceBind::OnReply] reply names cmd:%x, the request's is cmd:%x: no reply record",
                     cmd, request ? request->wCmd : 0);
            // Goes by the command stored in the request, not the one in the reply, so the sink
            // method that belongs to the request is called.
            ReportFailure(request, kDeviceResultNoReply);
            break;
    }
}

// There is no envelope to read here, so the command comes from the request, with 0 standing for a
// missing one.
void CDeviceBind::OnTimeOut(tag_pt_cs_rq* request) {
    CheckOnMainTask("CDeviceBind::OnTimeOut");
    const uint16_t cmd = request ? request->wCmd : 0;
    // The table lists the remark command under the bind tag, so it is picked out here to log under
    // the same tag as its reply.
    const char* tag = cmd == kCmdRemark ? kTagRemark : TextOf(cmd).szTag;
    vxsyslog(VXLOG_ERROR, tag, __LINE__, "CDeviceBind::OnTimeOut,cmd:%d\n", static_cast<int>(cmd));
    ReportFailure(request, kDeviceResultTimeOut);
}

// Ends a request that got no usable reply, by calling the sink method for its command with the
// given result and empty details. A new command needs a case here as well as in OnReply, or its
// time-outs are only logged.
void CDeviceBind::ReportFailure(tag_pt_cs_rq* request, uint32_t result) {
    const uint64_t din = ContextDin(request);
    switch (request ? request->wCmd : 0) {
        case kCmdErase:
            m_pSink->OnEraseResult(din, result);
            break;
        case kCmdUnBind:
            m_pSink->OnUnBindResult(din, result);
            break;
        case kCmdBind:
            // The user type is 0 because it is otherwise read from the reply, and the context does
            // not keep it.
            m_pSink->OnBindResult(din, 0, result);
            break;
        case kCmdRemark:
            m_pSink->OnSetRemarkResult(din, result, ContextRemark(request));
            break;
        case kCmdDeviceList:
            m_pSink->OnFetchDeviceList({}, result);
            break;
        case kCmdBinderList:
            m_pSink->OnFetchBinderList(din, result, 0, 0, {});
            break;
        default:
            break;  // the bind-state query among them: the line only
    }
}

void CDeviceBind::OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) {
    CheckOnMainTask("CDeviceBind::OnSysDevMsg");
    if (!packet || type != DEVMSG::kMsgTypeCC) return;
    // The sub types differ, so at most one of the two handlers runs for a packet.
    if (subType == kNoticeSubType13) OnBindNotice13(*packet);
    if (subType == kNoticeSubType23) OnBindNotice23(*packet);
}

// The sender in the message head is the device itself, so the notice can be checked before its
// body is parsed.
void CDeviceBind::OnBindNotice13(const DEVMSG::tagMsgPacket& packet) {
    const uint64_t din = packet.stHead.dwFromUin;
    if (!AcceptDeviceNotice(packet.stHead, din, m_accountDevices.FindByDin(din, nullptr), kTagUnbind,
                            "[CDeviceBind::OnSysDevMsg-0x13] notice"))
        return;
    MessageFieldStore body;
    if (!body.ParseFromArray(packet.bufBody.GetBuffer(), static_cast<uint32_t>(packet.bufBody.GetSize()))) {
        vxsyslog(VXLOG_WARNING, kTagUnbind, __LINE__, "[CDeviceBind::OnSysDevMsg-0x13] body does not parse");
        return;
    }
    const uint32_t noticeType = body.GetUInt32(1);
    vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__,
             "[CDeviceBind::OnSysDevMsg-0x13] OnDeviceBindNotify DIN: %llu, type: %d", static_cast<ULL>(din),
             static_cast<int>(noticeType));
    // This kind of notice names no account, so the last argument is 0. The type is passed on as
    // received, unlike the mapped types of the 0x23 notice.
    m_pSink->OnDeviceBindNotify(din, noticeType, body.GetBytes(2), 0);
}

// Here the device number is inside the body, so parsing has to come before the acceptance check,
// the reverse of the 0x13 notice. One notice can lead to several notifications, one per account.
void CDeviceBind::OnBindNotice23(const DEVMSG::tagMsgPacket& packet) {
    MessageFieldStore body;
    if (!body.ParseFromArray(packet.bufBody.GetBuffer(), static_cast<uint32_t>(packet.bufBody.GetSize()))) {
        vxsyslog(VXLOG_WARNING, kTagUnbind, __LINE__, "[CDeviceBind::OnSysDevMsg-0x23] body does not parse");
        return;
    }
    const uint64_t din = body.GetUInt64(1);
    if (!AcceptDeviceNotice(packet.stHead, din, m_accountDevices.FindByDin(din, nullptr), kTagUnbind,
                            "[CDeviceBind::OnSysDevMsg-0x23] notice"))
        return;
    MessageFieldStore* change = body.GetMessage(3);
    if (!change) return;
    const uint64_t self = GetIndepAppInfo()->GetAppInfo().u64Uin;
    std::vector<uint64_t> accounts;
    // Collects each account once, in order of arrival. With the own account 5 and skipSelf set,
    // the input 7, 5, 7, 9 leaves 7 and 9, so no account is notified twice for one notice.
    auto add = [&](uint64_t account, bool skipSelf) {
        if (skipSelf && account == self) return;
        if (std::find(accounts.begin(), accounts.end(), account) == accounts.end())
            accounts.push_back(account);
    };
    // A missing list adds nothing, and the loop at the end then sends no notification.
    auto addAll = [&](MessageFieldStore* list) {
        if (!list) return;
        for (uint32_t i = 0; i < list->GetIntCount(1); ++i) add(list->GetUInt64At(1, i), true);
    };
    uint32_t noticeType = 0;
    // Maps the change kind to the sink's notice type: 1 gives 5, 2 gives 7, 3 gives 6 and 5 gives
    // 8. Each kind also keeps its accounts in a different field, so type and source must be
    // changed together.
    switch (change->GetUInt32(1)) {
        case 1:
            noticeType = 5;
            addAll(change->GetMessage(2));
            break;
        case 2:
            noticeType = 7;
            addAll(change->GetMessage(3));
            break;
        case 3:
            noticeType = 6;
            // This kind names a single account instead of a list. If it is the own account,
            // nothing is left to notify.
            if (MessageFieldStore* one = change->GetMessage(4)) add(one->GetUInt64(1), true);
            break;
        case 5:
            noticeType = 8;
            // The account comes from the outer body, not from the change message, and the own
            // account is kept, so this notice can tell the sink about the user itself.
            add(body.GetUInt64(2), false);
            break;
        default:
            // Unknown kinds, including 0 for a missing field, end here without a notification or a
            // log line.
            return;
    }
    for (uint64_t account : accounts) {
        vxsyslog(VXLOG_INFO, kTagUnbind, __LINE__,
                 "[CDeviceBind::OnSysDevMsg-0x23] OnDeviceBindNotify DIN: %llu, type: %d, uin:%llu",
                 static_cast<ULL>(din), static_cast<int>(noticeType), static_cast<ULL>(account));
        m_pSink->OnDeviceBindNotify(din, noticeType, {}, account);
    }
}
