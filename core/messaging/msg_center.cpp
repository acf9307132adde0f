#include "core/messaging/msg_center.h"

#include <algorithm>
#include <cstring>

#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.center";
constexpr const char* kMsgPushCmd = "im_push.msg_push";

}  // namespace

CMsgCenter::CMsgCenter() { GetCSProcessor()->SetReceiver(this); }

void CMsgCenter::RegPushCmdHandler(const bi_str_utf8& serviceCmd, IServerPushMsgSink* handler) {
    std::lock_guard lock(m_lock);
    m_mapPushCmdHandlers[serviceCmd] = handler;
}

void CMsgCenter::OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                        CBICmdCodec** replyCodec) {
    OnServerPushMsg(serviceCmd, push, replyRequest, replyCodec);
}

void CMsgCenter::OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                                 CBICmdCodec** replyCodec) {
    if (!push || !replyRequest || !replyCodec) return;
    *replyRequest = nullptr;
    *replyCodec = nullptr;
    const char* cmd = serviceCmd ? serviceCmd : "";
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnServerPushMsg [%s]", cmd);
    if (std::strcmp(cmd, kMsgPushCmd) == 0) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "[CMsgCenter::OnServerPushMsg] device-message pushes are not read yet");
        return;
    }
    IServerPushMsgSink* handler = nullptr;
    bool found = false;
    {
        std::lock_guard lock(m_lock);
        auto it = m_mapPushCmdHandlers.find(cmd);
        if (it != m_mapPushCmdHandlers.end()) {
            found = true;
            handler = it->second;
        }
    }
    if (!found) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "[CMsgCenter::OnServerPushMsg] Server push cmd handler not found!");
        return;
    }
    if (handler) handler->OnServerPushMsg(cmd, push, replyRequest, replyCodec);
}

void CMsgCenter::RegSysDevMsgSink(uint32_t type, uint32_t subType, ISysDevMsgSink* sink) {
    if (!sink) return;
    std::lock_guard lock(m_lock);
    auto& sinks = m_mapSysDevMsgSinks[{type, subType}];
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

std::vector<ISysDevMsgSink*> CMsgCenter::GetSysDevMsgSinks(uint32_t type, uint32_t subType) const {
    std::lock_guard lock(m_lock);
    auto it = m_mapSysDevMsgSinks.find({type, subType});
    return it == m_mapSysDevMsgSinks.end() ? std::vector<ISysDevMsgSink*>{} : it->second;
}

CMsgCenter* GetMsgCenter() {
    static CMsgCenter* center = new CMsgCenter;
    return center;
}
