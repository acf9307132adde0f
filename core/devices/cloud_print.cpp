/*
 * Builds the two cloud print commands as nested field stores, sends them through the message
 * wrapper, and turns what comes back into events for the print sink. Send writes the command and
 * OnRecvCSReply reads the same layout again from the message head, so a failed command can still
 * name its job and device; the two must change together. Printer notices take a separate path
 * through OnSysDevMsg, and both paths end in Notify. A state answer also updates the device
 * manager's record before its event goes out.
 */
#include "core/devices/cloud_print.h"

#include <string>

#include "core/devices/device_mgr.h"
#include "core/devices/device_notice.h"
#include "core/devices/device_records.h"
#include "core/hub.h"
#include "core/messaging/message_field_store.h"
#include "core/messaging/simple_msg_center_wraper.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.device_mgr.clouddevice";
constexpr const char* kCloudCmd = "im_msg.open_smart_c2s";
constexpr uint32_t kSubTypePrintNotice = 0x10;
constexpr uint32_t kNoticeProgress = 200;
constexpr uint32_t kNoticeStatus = 201;
// The same number as kStateOffline, so a state event with value 3 can come from a failed query or
// from an answer that says offline. Only the answer changes the stored device record.
constexpr uint32_t kValueTimedOut = 3;
constexpr uint32_t kStateOffline = 3;
constexpr uint32_t kBid = 10005;

// Makes the argument match %llu on platforms where uint64_t is unsigned long.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Registration happens here, so print notices reach this object only after the first
// GetCloudDeviceMgr call has built it.
CCloudDeviceMgr::CCloudDeviceMgr() {
    GetMsgCenter()->RegSysDevMsgSink(DEVMSG::kMsgTypeCC, kSubTypePrintNotice, this);
}

// The flag, not words[0], picks the layout, which lets SendPrintJob print with a first word of 0.
// A return of true means only that the message was handed over; the outcome comes later through
// OnRecvCSReply.
bool CCloudDeviceMgr::Send(bool print, const bi_str_utf8& serialNum, uint32_t productId, uint64_t din,
                           const bi_str_utf8& text1, const bi_str_utf8& text2, const bi_str_utf8& text3,
                           const std::array<uint32_t, 9>& words) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CCloudDeviceMgr::SendCloudPrintCmd serial num:%s",
             serialNum.c_str());
    MessageFieldStore inner;
    if (print) {
        inner.SetBytes(1, serialNum);
        inner.SetUInt32(2, productId);
        inner.SetUInt64(3, din);
        inner.SetBytes(4, text1);
        inner.SetBytes(5, text2);
        inner.SetBytes(6, text3);
        inner.SetUInt32(7, words[0]);
        inner.SetUInt32(8, kBid);
        // Field 8 is taken by kBid, so the remaining words move up by one: words[1] goes to field
        // 9 and words[8] to field 16.
        for (size_t i = 1; i < words.size(); ++i) inner.SetUInt32(static_cast<uint32_t>(8 + i), words[i]);
    } else {
        // The device number sits in field 1 here but in field 3 of a print command; OnRecvCSReply
        // picks the field by command.
        inner.SetUInt64(1, din);
        inner.SetUInt32(2, productId);
    }
    std::string innerBytes;
    inner.SerializeToString(&innerBytes, false);
    MessageFieldStore command;
    command.SetInt32(1, print ? kCmdPrint : kCmdQueryState);
    command.SetBytes(2, innerBytes);
    std::string body;
    command.SerializeToString(&body, false);

    // The CS processor lives on "Main": before start-up there is none to send with.
    if (!GetMainTask()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendCloudPrintCmd failed, pCSProcesser is null");
        return false;
    }
    DEVMSG::tagMsgHead head;
    head.dwFromUin = GetTinyId();
    head.pBody = reinterpret_cast<const uint8_t*>(body.data());
    head.dwBodyLen = static_cast<uint32_t>(body.size());
    // The wrapper copies the body before it returns.
    if (!GetSimpleMsgCenterWraper()->SendSimpleCSMsg(kCloudCmd, &head, &CCloudDeviceMgr::OnRecvCSReply)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendCloudPrintCmd failed,send data failed");
        return false;
    }
    return true;
}

// Two bodies meet here: head->pBody is read as the command that was sent, while data holds the
// service's answer. Being static, the callback fetches the instance itself.
void CCloudDeviceMgr::OnRecvCSReply(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8,
                                    const DEVMSG::tagMsgHead* head) {
    CheckOnMainTask("CCloudDeviceMgr::OnRecvCSReply");
    MessageFieldStore command;
    // Without a readable request the command is unknown, so no event can be chosen and the reply
    // is dropped.
    if (!head || !head->pBody || head->dwBodyLen == 0 ||
        !command.ParseFromArray(head->pBody, head->dwBodyLen))
        return;
    const int32_t cmd = static_cast<int32_t>(command.GetUInt32(1));
    MessageFieldStore* request = command.GetMessage(2);
    const uint64_t requestDin = request ? request->GetUInt64(cmd == kCmdPrint ? 3 : 1) : 0;
    const bool failed = result != 0;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CMD[%d] bTimeOut[%d]", cmd, failed ? 1 : 0);
    CCloudDeviceMgr* self = GetCloudDeviceMgr();
    if (failed) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CCloudDeviceMgr::OnRecvCSReply nCmd = %d nErrorCode = [Timeout]", cmd);
        // The job id is taken from field 5 of the request, where Send put text2. Any non-zero
        // result is reported as a time-out, whatever its number.
        if (cmd == kCmdPrint) {
            self->Notify(kPrintEventCommandFailed, request ? request->GetBytes(5) : std::string(), requestDin,
                         kValueTimedOut);
        } else if (cmd == kCmdQueryState) {
            self->Notify(kPrintEventState, {}, requestDin, kValueTimedOut);
        }
        return;
    }
    // An empty or unreadable answer is only logged; the sink gets no event for it.
    if (!data || len == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "CCloudDeviceMgr::OnRecvCSReply no data dwDataLen = %u", len);
        return;
    }
    MessageFieldStore answer;
    if (!answer.ParseFromArray(data, len)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "CCloudDeviceMgr::OnRecvCSReply answer of %u bytes does not parse", len);
        return;
    }
    const uint32_t error = answer.GetUInt32(2);
    vxsyslog(error == 0 ? VXLOG_INFO : VXLOG_ERROR, kTag, __LINE__,
             "CCloudDeviceMgr::OnRecvCSReply nCmd = %d nErrorCode = %d", cmd, static_cast<int>(error));
    MessageFieldStore* inner = answer.GetMessage(3);
    const uint64_t din = inner ? inner->GetUInt64(1) : 0;
    // An accepted print command raises no event here. Later progress and status come as notices
    // through OnSysDevMsg.
    if (cmd == kCmdPrint) {
        if (error != 0)
            self->Notify(kPrintEventCommandFailed, inner ? inner->GetBytes(2) : std::string(), din, error);
        return;
    }
    if (cmd != kCmdQueryState) return;
    const uint32_t state = inner ? inner->GetUInt32(2) : 0;
    tag_st_device_info info;
    // Reads a copy, changes only the user status and hands it back. State 3 gives offline and any
    // other value, such as 0 or 1, gives online. A device that is not found is not updated, but
    // the event below is still sent.
    if (GetDeviceMgr()->GetDeviceInfo(din, &info)) {
        info.dwUserStatus = state == kStateOffline ? kUserStatusOffline : kUserStatusOnline;
        GetDeviceMgr()->UpdateDeviceInfo(info);
    }
    self->Notify(kPrintEventState, {}, din, state);
}

void CCloudDeviceMgr::OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) {
    CheckOnMainTask("CCloudDeviceMgr::OnSysDevMsg");
    if (type != DEVMSG::kMsgTypeCC || subType != kSubTypePrintNotice || !packet) return;
    MessageFieldStore notice;
    const CBIBuffer& body = packet->bufBody;
    if (!notice.ParseFromArray(body.GetBuffer(), static_cast<uint32_t>(body.GetSize()))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "print notice of %zu bytes does not parse", body.GetSize());
        return;
    }
    const uint32_t kind = notice.GetUInt32(1);
    MessageFieldStore* inner = notice.GetMessage(2);
    // Other notice kinds, and notices without an inner message, are dropped without a log line.
    if (!inner || (kind != kNoticeProgress && kind != kNoticeStatus)) return;
    const std::string jobId = inner->GetBytes(1);
    const uint32_t value = inner->GetUInt32(2);
    const uint32_t productId = inner->GetUInt32(3);
    const uint64_t din = inner->GetUInt64(4);
    // The null output argument means only the lookup's yes or no is used here, as the "is listed"
    // input of the check.
    if (!AcceptDeviceNotice(packet->stHead, din, GetDeviceMgr()->GetDeviceInfo(din, nullptr), kTag,
                            "print notice"))
        return;
    if (kind == kNoticeProgress) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "CCloudDeviceMgr PrintProgress:str[%s] progress[%d] pid[%d] din[%llu]", jobId.c_str(),
                 static_cast<int>(value), static_cast<int>(productId), U64(din));
        Notify(kPrintEventProgress, jobId, din, value);
    } else {
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "CCloudDeviceMgr PrintStatus:str[%s] status[%d] pid[%d] din[%llu]", jobId.c_str(),
                 static_cast<int>(value), static_cast<int>(productId), U64(din));
        Notify(kPrintEventStatus, jobId, din, value);
    }
}

// The sink pointer is loaded once, so the null test and the call use the same value even if
// SetPrintSink changes it in between.
void CCloudDeviceMgr::Notify(uint32_t eventType, const bi_str_utf8& jobId, uint64_t din,
                             uint32_t eventValue) {
    if (ICloudPrint* sink = m_pPrintSink.load()) sink->OnPrintJobNotify(eventType, jobId, din, eventValue);
}

CCloudDeviceMgr* GetCloudDeviceMgr() {
    static CCloudDeviceMgr* mgr = new CCloudDeviceMgr;  // lives until the process ends
    return mgr;
}
