#include "core/messaging/simple_msg_center_wraper.h"

#include "core/hub.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.center.wraper";

void LogRefused(const char* form, const DEVMSG::tagMsgHead* head) {
    vxsyslog(VXLOG_WARNING, kTag, __LINE__,
             "%s: message sending is not available yet, to[%llu] subtype[0x%X]", form,
             static_cast<unsigned long long>(head ? head->dwToUin : 0), head ? head->dwSubType : 0);
}

}  // namespace

bool CSimpleMsgCenterWraper::SendSimpleCCMsg(const DEVMSG::tagMsgHead* head, DEVMSG::PfnCCResult callback) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCCMsg>("SendSimpleCCMsg", this, head,
                                                                          callback);
    }
    LogRefused("SendSimpleCCMsg", head);
    if (callback && head) callback(kSendNotStarted, nullptr, 0, head);
    return false;
}

bool CSimpleMsgCenterWraper::SendSimpleCCMsgEx(const tag_st_inst_info* receiver,
                                               const DEVMSG::tagMsgHead* head,
                                               DEVMSG::PfnCCResultEx callback) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCCMsgEx>("SendSimpleCCMsgEx", this,
                                                                            receiver, head, callback);
    }
    LogRefused("SendSimpleCCMsgEx", head);
    if (callback && head) callback(kSendNotStarted, nullptr, 0, receiver, head);
    return false;
}

bool CSimpleMsgCenterWraper::SendSimpleCSMsg(bi_str_utf8 serviceCmd, const DEVMSG::tagMsgHead* head,
                                             PfnCSMsgResult callback) {
    if (!IsOnMainTask()) {
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCSMsg>("SendSimpleCSMsg", this, serviceCmd,
                                                                          head, callback);
    }
    LogRefused("SendSimpleCSMsg", head);
    if (callback && head) callback(kSendNotStarted, nullptr, 0, serviceCmd, head);
    return false;
}

CSimpleMsgCenterWraper* GetSimpleMsgCenterWraper() {
    static CSimpleMsgCenterWraper* wraper = new CSimpleMsgCenterWraper;  // lives until the process ends
    return wraper;
}
