/*
 * Turns the message centre's sink interfaces into plain function pointers. A send copies the
 * caller's head and body into a packet that also carries the callback, and names the wrapper as
 * sink; when the centre reports the result with that packet, the callback is taken out of it and
 * called. Received messages take the other way, from the centre to the handlers registered for
 * their sub type. Public calls made off the main task are first moved there, so the handler table
 * needs no lock.
 */
#include "core/messaging/simple_msg_center_wraper.h"

#include <algorithm>

#include "core/hub.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.center.wraper";

// A packet carrying a copy of the head and of the body it points at.
CRefPtr<DEVMSG::tagMsgPacket> MakePacket(const DEVMSG::tagMsgHead& head, DEVMSG::ResultCallback callback) {
    CRefPtr<DEVMSG::tagMsgPacket> packet(new DEVMSG::tagMsgPacket, false);
    packet->stHead = head;
    // Depends on the pointer, not the length: a head with a length but a null `pBody` gives a
    // packet with an empty body.
    if (head.pBody) packet->SetBody(head.pBody, head.dwBodyLen);
    // The variant remembers which kind of callback was given, and the result methods below choose
    // the call by it.
    packet->pfnResult = callback;
    return packet;
}

}  // namespace

// Detaching here, while the handler table still exists, matters because the base class destructors
// run after the members are gone.
CSimpleMsgCenterWraper::~CSimpleMsgCenterWraper() { DetachCalls(); }

void CSimpleMsgCenterWraper::RegOnSimpleCCMsg(uint32_t subType, PfnSimpleCCMsgHandler handler) {
    // Before "Main" exists the caller is the only thread there is.
    if (!IsOnMainTask() && GetMainTask()) {
        // The posted call enters this same method again on the main task, where the check above
        // lets it through. The caller returns before the handler is registered.
        core::PostToMain<&CSimpleMsgCenterWraper::RegOnSimpleCCMsg>("RegOnSimpleCCMsg", this, subType,
                                                                    handler);
        return;
    }
    // Made on each registration, also for a sub type already known; the centre lists the same sink
    // once, so the wrapper is not called twice for a message.
    GetMsgCenter()->RegSysDevMsgSink(DEVMSG::kMsgTypeCC, subType, this);
    auto& handlers = m_mapHandlers[{DEVMSG::kMsgTypeCC, subType}];
    // Handlers are told apart by address alone, so the same function registered twice still runs
    // once per message.
    if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) return;
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "reg simple ccmsg 0x%X, callback %p", subType,
             reinterpret_cast<void*>(handler));
    handlers.push_back(handler);
}

bool CSimpleMsgCenterWraper::SendSimpleCCMsg(const DEVMSG::tagMsgHead* head, DEVMSG::PfnCCResult callback) {
    if (!IsOnMainTask() && GetMainTask()) {
        // The caller is blocked until the method has run, so the bare `head` pointer stays valid
        // across the threads.
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCCMsg>("SendSimpleCCMsg", this, head,
                                                                          callback);
    }
    if (!head) return false;
    auto packet = MakePacket(*head, callback);
    return GetMsgCenter()->SendCCMsg(packet.get(), this);
}

bool CSimpleMsgCenterWraper::SendSimpleCCMsgEx(const tag_st_inst_info* receiver,
                                               const DEVMSG::tagMsgHead* head,
                                               DEVMSG::PfnCCResultEx callback) {
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCCMsgEx>("SendSimpleCCMsgEx", this,
                                                                            receiver, head, callback);
    }
    if (!head) return false;
    auto packet = MakePacket(*head, callback);
    // Without a receiver the packet keeps its default instance, and the callback is given that
    // one.
    if (receiver) packet->stReceiverInst = *receiver;
    return GetMsgCenter()->SendCCMsg(packet.get(), this);
}

bool CSimpleMsgCenterWraper::SendSimpleCSMsg(bi_str_utf8 serviceCmd, const DEVMSG::tagMsgHead* head,
                                             PfnCSMsgResult callback) {
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CSimpleMsgCenterWraper::SendSimpleCSMsg>("SendSimpleCSMsg", this, serviceCmd,
                                                                          head, callback);
    }
    if (!head) return false;
    auto packet = MakePacket(*head, callback);
    // `dwCSWord` is passed on its own beside the packet, though the packet's head holds a copy of
    // it too.
    return GetMsgCenter()->SendCSMsg(serviceCmd, packet.get(), this, head->dwCSWord);
}

void CSimpleMsgCenterWraper::OnSysDevMsg(uint32_t type, uint32_t subType,
                                         const DEVMSG::tagMsgPacket* packet) {
    if (!packet) return;
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnSysDevMsg: msgtype 0x%X, subtype 0x%X, msgPack %p", type,
             subType, static_cast<const void*>(packet));
    // Handlers get a pointer to this local copy, so they must not keep it after they return. They
    // all share the one copy.
    const DEVMSG::tagMsgHead head = packet->stHead;
    if (type != DEVMSG::kMsgTypeCC) return;
    auto it = m_mapHandlers.find({type, subType});
    if (it == m_mapHandlers.end()) return;
    // Appending to the vector while looping over it would invalidate the iteration. A handler
    // added during the loop first hears the next message.
    const std::vector<PfnSimpleCCMsgHandler> handlers = it->second;  // a handler may register another
    for (PfnSimpleCCMsgHandler handler : handlers) {
        // Registration does not refuse a null handler, so it is skipped here.
        if (handler) handler(&packet->stSenderInst, &head);
    }
}

void CSimpleMsgCenterWraper::OnSendCCMsgResult(uint32_t result, const uint8_t* data, uint32_t len,
                                               DEVMSG::tagMsgPacket* packet) {
    if (!packet) return;
    // get_if gives null when the variant holds the other kind, and `*cb` rejects a null function
    // pointer. A caller who passed no callback therefore hears nothing.
    if (auto* cb = std::get_if<DEVMSG::PfnCCResult>(&packet->pfnResult); cb && *cb) {
        (*cb)(result, data, len, &packet->stHead);
    } else if (auto* ex = std::get_if<DEVMSG::PfnCCResultEx>(&packet->pfnResult); ex && *ex) {
        (*ex)(result, data, len, &packet->stReceiverInst, &packet->stHead);
    }
}

void CSimpleMsgCenterWraper::OnSendCSMsgResult(uint32_t result, const uint8_t* data, uint32_t len,
                                               bi_str_utf8 serviceCmd, DEVMSG::tagMsgPacket* packet) {
    if (!packet) return;
    // Only the CS kind is looked up, since SendSimpleCSMsg stores no other.
    if (auto* cb = std::get_if<DEVMSG::PfnCSResult>(&packet->pfnResult); cb && *cb) {
        (*cb)(result, data, len, serviceCmd, &packet->stHead);
    }
}

CSimpleMsgCenterWraper* GetSimpleMsgCenterWraper() {
    static CSimpleMsgCenterWraper* wraper = new CSimpleMsgCenterWraper;  // lives until the process ends
    return wraper;
}
