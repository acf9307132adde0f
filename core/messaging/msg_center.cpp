/*
 * Assigns each outgoing packet its sequence number and header fields, hands it to the local
 * network, the server or both, and brings the outcome back to the sender's sink. A send travels
 * from SendCCMsg or SendCSMsg through Send to SendMsgInternal; the context attached to the request
 * is what OnReply and OnTimeOut later use to find the packet and sink again for NotifyResult.
 * Pushes take the opposite way, from OnRecv to either a command handler or DispatchPush. The two
 * registration tables are read under m_lock but their entries are called after it is released,
 * while the duplicate window and push codec rely on running on one thread.
 */
#include "core/messaging/msg_center.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/devices/device_mgr.h"
#include "core/devices/device_records.h"
#include "core/hub.h"
#include "core/im_engine.h"
#include "core/im_notify.h"
#include "core/session/login.h"
#include "core/session/sdk_identity.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.msg.center";
constexpr const char* kMsgPushCmd = "im_push.msg_push";
constexpr const char* kMsgSendCmd = "im_msg.msg_send";

// uint64_t is unsigned long on some platforms, so %llu needs this cast to match its argument.
unsigned long long U64(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

// Pushes can arrive from here on, before a sink has registered; such messages end in
// OnUnhandledSysDevMsg.
CMsgCenter::CMsgCenter() { GetCSProcessor()->SetReceiver(this); }

// NotifyResult posts calls that carry `this`. Detaching happens in the destructor body, while the
// members still exist.
CMsgCenter::~CMsgCenter() { DetachCalls(); }

// A null handler is stored like another one: its command then counts as known, and its pushes are
// dropped without the "not found" warning.
void CMsgCenter::RegPushCmdHandler(const bi_str_utf8& serviceCmd, IServerPushMsgSink* handler) {
    std::lock_guard lock(m_lock);
    m_mapPushCmdHandlers[serviceCmd] = handler;
}

void CMsgCenter::RegSysDevMsgSink(uint32_t type, uint32_t subType, ISysDevMsgSink* sink) {
    // Refusing null here lets DispatchPush call the listed sinks unchecked. It also comes before
    // the lookup below, which creates the key, so a refused call leaves no empty list behind.
    if (!sink) return;
    std::lock_guard lock(m_lock);
    auto& sinks = m_mapSysDevMsgSinks[{type, subType}];
    // A sink listed twice would get each message twice, so a repeated registration changes
    // nothing.
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
}

// Returns a copy made under the lock, so the caller can walk it while other threads register.
// Later registrations don't show in it.
std::vector<ISysDevMsgSink*> CMsgCenter::GetSysDevMsgSinks(uint32_t type, uint32_t subType) const {
    std::lock_guard lock(m_lock);
    auto it = m_mapSysDevMsgSinks.find({type, subType});
    return it == m_mapSysDevMsgSinks.end() ? std::vector<ISysDevMsgSink*>{} : it->second;
}

bool CMsgCenter::SendCCMsg(DEVMSG::tagMsgPacket* packet, DEVMSG::ISendCCSink* sink) {
    // From another thread the call runs again on the main task while the caller waits, so a caller
    // must not hold a lock that the main task may need. With no main task the send runs right
    // here.
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CMsgCenter::SendCCMsg>("SendCCMsg", this, packet, sink);
    }
    if (!packet || packet->stHead.dwToUin == 0) return false;
    // Numbered only after the checks, so a refused packet uses up no sequence number. DispatchPush
    // tests incoming messages against the same window object.
    packet->stHead.wCSSeq = m_dupWindow.NextSeq(packet->stHead.dwToUin, 0);
    packet->stHead.dwMsgType = DEVMSG::kMsgTypeCC;
    // The route flags stay as the caller set them. With neither the LAN nor the server flag no
    // route is tried, and the sink gets kSendNotStarted although this returns true.
    Send(kMsgSendCmd, packet, new DEVMSG::CCCMsgCodec, sink, nullptr, 0);
    return true;
}

bool CMsgCenter::SendCSMsg(bi_str_utf8 serviceCmd, DEVMSG::tagMsgPacket* packet, DEVMSG::ISendCSSink* sink,
                           uint32_t dwCSWord) {
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CMsgCenter::SendCSMsg>("SendCSMsg", this, serviceCmd, packet, sink,
                                                        dwCSWord);
    }
    // Unlike SendCCMsg, a receiver of 0 is accepted here.
    if (!packet || serviceCmd.empty()) return false;
    packet->stHead.wCSSeq = m_dupWindow.NextSeq(packet->stHead.dwToUin, 0);
    // Replaces whatever flags the packet had, so these messages go by the server alone.
    packet->stHead.dwRouteFlags = DEVMSG::kRouteServer;
    Send(serviceCmd, packet, new DEVMSG::CRawCSMsgCodec, nullptr, sink, dwCSWord);
    return true;
}

void CMsgCenter::Send(const bi_str_utf8& serviceCmd, DEVMSG::tagMsgPacket* packet, CBICmdCodec* codec,
                      DEVMSG::ISendCCSink* ccSink, DEVMSG::ISendCSSink* csSink, uint32_t dwCSWord) {
    // The context starts with one reference, which `false` takes over instead of adding a second.
    // It shares the packet, so the packet outlives this call for as long as the request keeps the
    // context.
    CRefPtr<DEVMSG::tagCSReqMsgPack> context(new DEVMSG::tagCSReqMsgPack, false);
    context->pPacket = CRefPtr<DEVMSG::tagMsgPacket>(packet);
    context->pCCSink = ccSink;
    context->pCSSink = csSink;
    const tag_st_inst_info inst = CLogin::GetClientInstInfo();
    if (!SendMsgInternal(serviceCmd, context.get(), codec, GetTinyId(), GetClientType(), &inst, dwCSWord)) {
        // On the main task this reaches the sink before SendCCMsg or SendCSMsg has returned, so a
        // sender must be ready for its result before it sends.
        NotifyResult(serviceCmd, context, kSendNotStarted, {});
    }
}

bool CMsgCenter::SendMsgInternal(const bi_str_utf8& serviceCmd, DEVMSG::tagCSReqMsgPack* context,
                                 CBICmdCodec* codec, uint64_t tinyId, uint32_t clientType,
                                 const tag_st_inst_info* senderInst, uint32_t dwCSWord) {
    // Owns the codec from the first line, so the early return and a LAN-only send free it as well.
    std::unique_ptr<CBICmdCodec> owned(codec);
    if (!context || !context->pPacket || !codec) return false;
    DEVMSG::tagMsgPacket& packet = *context->pPacket.get();
    DEVMSG::tagMsgHead& head = packet.stHead;
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    request->strServiceCmd = serviceCmd;
    request->wSeq = 0;
    // The link back to the sender: OnReply and OnTimeOut receive only the request and read the
    // context from it.
    request->SetContext(context);

    // Without a sender instance the packet keeps the one it came with.
    if (senderInst) packet.stSenderInst = *senderInst;
    head.dwCSWord = dwCSWord;
    head.dwFromUin = tinyId;
    head.dwClientType = clientType;
    // Client type 4 gets the alternative 5; all others get 4, so 1 gives 4 and 5 gives 4.
    head.dwAltClientType = clientType == 4 ? 5 : 4;
    tag_st_device_info device;
    // For a device the manager doesn't know, the product id stays as the caller left it and the
    // send goes on.
    if (GetDeviceMgr()->GetDeviceInfo(head.dwToUin, &device)) {
        packet.stReceiverInst.dwProductId = device.dwProductId;
    }

    bool lanSent = false;
    if (head.dwRouteFlags & DEVMSG::kRouteLan) {
        // Encoded before the server route takes the codec; the local network carries nothing here.
        CBIBuffer bytes;
        // A failed encoding skips only this route; the server route below is still tried.
        if (owned->EncodeRequest(request.get(), bytes)) {
            lanSent = GetIMEngine()->SendNFCMsg(head.dwToUin, bytes.GetBuffer(),
                                                static_cast<uint32_t>(bytes.GetSize()));
        }
    }
    bool serverSent = false;
    if (head.dwRouteFlags & DEVMSG::kRouteServer) {
        // release() gives the codec away, so `owned` is empty from here on.
        serverSent = GetCSProcessor()->SendDataWithPB(request.get(), owned.release(), this);
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SendMsgInternal %s:[0x%X-0x%X] [%u] seq[%u] r[%d]",
                 serviceCmd.c_str(), head.dwMsgType, head.dwSubType, request->wSeq, head.wCSSeq,
                 serverSent ? 1 : 0);
    }
    // One accepting route is enough; false makes Send report the failure itself.
    return serverSent || lanSent;
}

// The arguments are taken by value because a posted call runs after the caller has returned; the
// context reference keeps the packet alive until then.
void CMsgCenter::NotifyResult(bi_str_utf8 serviceCmd, CRefPtr<DEVMSG::tagCSReqMsgPack> context,
                              uint32_t result, CBIBuffer reply) {
    if (!IsOnMainTask() && GetMainTask()) {
        core::PostToMain<&CMsgCenter::NotifyResult>("NotifyResult", this, serviceCmd, context, result, reply);
        return;
    }
    if (!context || !context->pPacket) return;
    DEVMSG::tagMsgPacket* packet = context->pPacket.get();
    const DEVMSG::tagMsgHead& head = packet->stHead;
    vxsyslog(result == 0 ? VXLOG_DETAIL : VXLOG_ERROR, kTag, __LINE__,
             "[CMsgCenter::NotifyResult] Send MsgId[%llu] seq[%u] [0x%X-0x%X] RetCode[%d]",
             U64(packet->MsgId()), head.wCSSeq, head.dwMsgType, head.dwSubType, static_cast<int>(result));
    const auto len = static_cast<uint32_t>(reply.GetSize());
    // Send fills in at most one of the two sinks: SendCCMsg passes no CS sink and SendCSMsg no CC
    // sink. With neither, the result is only logged.
    if (context->pCCSink) {
        context->pCCSink->OnSendCCMsgResult(result, reply.GetBuffer(), len, packet);
    } else if (context->pCSSink) {
        context->pCSSink->OnSendCSMsgResult(result, reply.GetBuffer(), len, serviceCmd, packet);
    } else {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "notify result no callback sink!! strCmd:[%s] err_code[%d] MsgType:%u SubType:%u",
                 serviceCmd.c_str(), static_cast<int>(result), head.dwMsgType, head.dwSubType);
    }
}

void CMsgCenter::OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) {
    auto* rs = dynamic_cast<DEVMSG::tag_pt_cssend_rs*>(reply);
    auto* context = request ? dynamic_cast<DEVMSG::tagCSReqMsgPack*>(request->pContext) : nullptr;
    if (!rs || !context || !context->pPacket) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CMsgCenter::OnReply] reply without request context");
        return;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "[CMsgCenter::OnReply] Send MsgId[%llu] seq[%u] RetCode[%d]",
             U64(context->pPacket->MsgId()), request->wSeq, static_cast<int>(rs->dwResult));
    // The request still has its own reference to the context, so this one is added, not taken
    // over. The server's result code passes through unchanged, and 0 is logged as success.
    NotifyResult(request->strServiceCmd, CRefPtr<DEVMSG::tagCSReqMsgPack>(context), rs->dwResult,
                 rs->bufReply);
}

void CMsgCenter::OnTimeOut(tag_pt_cs_rq* request) {
    if (!request || request->strServiceCmd.empty()) return;
    auto* context = dynamic_cast<DEVMSG::tagCSReqMsgPack*>(request->pContext);
    if (!context) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMsgCenter::OnTimeOut] Send msg[%s] seq[%u] timeout",
             request->strServiceCmd.c_str(), request->wSeq);
    // The empty buffer makes the sink see a length of 0 along with kSendTimedOut.
    NotifyResult(request->strServiceCmd, CRefPtr<DEVMSG::tagCSReqMsgPack>(context), kSendTimedOut, {});
}

void CMsgCenter::OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                        CBICmdCodec** replyCodec) {
    OnServerPushMsg(serviceCmd, push, replyRequest, replyCodec);
}

void CMsgCenter::OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                                 CBICmdCodec** replyCodec) {
    // Both outputs are cleared right after this check, so the later early exits mean "no reply"
    // without further work.
    if (!push || !replyRequest || !replyCodec) return;
    *replyRequest = nullptr;
    *replyCodec = nullptr;
    const char* cmd = serviceCmd ? serviceCmd : "";
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "OnServerPushMsg [%s]", cmd);
    // The built-in command is tested before the table, so a handler registered under it is never
    // called.
    if (std::strcmp(cmd, kMsgPushCmd) != 0) {
        IServerPushMsgSink* handler = nullptr;
        bool found = false;
        {
            // The lock covers the lookup alone. The mutex is not recursive, so a handler that
            // registers something from inside its call would deadlock if it were still held.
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
        } else if (handler) {
            handler->OnServerPushMsg(cmd, push, replyRequest, replyCodec);
        }
        return;
    }

    tag_pt_obj* out = nullptr;
    const bool decoded = m_pushCodec.DecodeReply(
        push->bufPushBody.GetBuffer(), static_cast<uint32_t>(push->bufPushBody.GetSize()), &out, nullptr);
    // Takes over the decoded object before success is tested, so one left by a failed decoding is
    // released too. The static cast relies on m_pushCodec producing this type.
    CRefPtr<DEVMSG::tag_pt_push_rs> rs(static_cast<DEVMSG::tag_pt_push_rs*>(out), false);
    if (!decoded || !rs) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "[CMsgCenter::OnServerPushMsg] DecodBuffer Fail wCmd[%s]", cmd);
        return;
    }
    // The sinks run first; the acknowledgement is built once they have returned.
    if (rs->pPacket) DispatchPush(*rs->pPacket.get());
    // Duplicates too are acknowledged, so the server stops repeating them; so is a push without a
    // message, which no retry would make readable.
    if (!rs->bufCookie.IsEmpty()) {
        // The new request's single reference passes to the caller. The codec is lent: it is a
        // member, not a heap object as in the sends, so the caller must not delete it.
        auto* ack = new DEVMSG::tag_pt_push_rq;
        ack->dwResult = 0;
        ack->bufCookie = rs->bufCookie;
        *replyRequest = ack;
        *replyCodec = &m_pushCodec;
    }
}

void CMsgCenter::DispatchPush(const DEVMSG::tagMsgPacket& packet) {
    const DEVMSG::tagMsgHead& head = packet.stHead;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "[CMsgCenter::OnServerPushMsg]  wSeq[%u]", head.wCSSeq);
    uint32_t repeats = 0;
    // Sender, random value and sequence number together identify a message. The test comes before
    // the sinks are looked up, so a repeat reaches neither them nor the application.
    if (m_dupWindow.IsRepeatedMsg(head.dwFromUin, packet.dwRandom, static_cast<uint16_t>(head.wCSSeq), 0,
                                  &repeats)) {
        // Warned once per message; a replay flood of it goes to the detail level.
        vxsyslog(repeats == 1 ? VXLOG_WARNING : VXLOG_DETAIL, kTag, __LINE__,
                 "[CMsgCenter::OnServerPushMsg] repeated message: type[0x%X] subType[0x%X] dwFromUin[%llu] "
                 "dwRandom[%u] wCSSeq[%d] ts[%u]",
                 head.dwMsgType, head.dwSubType, U64(head.dwFromUin), packet.dwRandom,
                 static_cast<int>(head.wCSSeq), head.dwTime);
        return;
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__,
             "[CMsgCenter::OnServerPushMsg] [0x%X-0x%X] ts[%u] rdm[%u] wSeq[%u]", head.dwMsgType,
             head.dwSubType, head.dwTime, packet.dwRandom, head.wCSSeq);
    bool registered = false;
    std::vector<ISysDevMsgSink*> sinks;
    {
        std::lock_guard lock(m_lock);
        auto it = m_mapSysDevMsgSinks.find({head.dwMsgType, head.dwSubType});
        if (it != m_mapSysDevMsgSinks.end()) {
            registered = true;
            // Copied so that sinks are called without the lock and may register others meanwhile;
            // a sink added during this message first hears the next one.
            sinks = it->second;
        }
    }
    if (!registered) {
        if (IIMNotify* notify = GetAppNotify()) notify->OnUnhandledSysDevMsg(&packet);
        return;
    }
    // Sinks run in registration order and borrow the packet, which the decoded push holds in
    // OnServerPushMsg. One that needs it after returning must keep its own copy.
    for (ISysDevMsgSink* sink : sinks) sink->OnSysDevMsg(head.dwMsgType, head.dwSubType, &packet);
}

CMsgCenter* GetMsgCenter() {
    static CMsgCenter* center = new CMsgCenter;  // lives until the process ends
    return center;
}
