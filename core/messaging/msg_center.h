// The message centre: sends device messages (CC messages over "im_msg.msg_send", raw CS messages
// under their own service command) and reports each send's one result to the sink the sender
// named; receives the CS processor's server pushes, decodes "im_push.msg_push", drops duplicates,
// dispatches each message to the system-message sinks of its (type, sub type) and hands back the
// push's acknowledgement; other push commands go to their registered handlers. Sends, pushes and
// results run on "Main" (a send from elsewhere waits there for its verdict); registration is
// thread-safe, since objects register from their constructors.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/async_method.h"
#include "core/messaging/dev_msg.h"
#include "core/messaging/dev_msg_codec.h"
#include "core/messaging/dup_msg_window.h"
#include "core/session/inst_info.h"
#include "core/transport/cs_sender.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

// Results of a send besides the reply's own.
inline constexpr uint32_t kSendNotStarted = 0x20001;
inline constexpr uint32_t kSendTimedOut = 0x20002;

// Receives the system device messages of the (type, sub type) keys it registered for; on "Main".
class ISysDevMsgSink {
public:
    virtual ~ISysDevMsgSink() = default;
    virtual void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) = 0;
};

// Handles the server pushes of the service commands it registered for; on "Main". It may hand
// back a reply request (one reference, for the processor) and the codec that encodes it.
class IServerPushMsgSink {
public:
    virtual ~IServerPushMsgSink() = default;
    virtual void OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                                 CBICmdCodec** replyCodec) = 0;
};

class CMsgCenter : public CBICSReceiver, public CBICSSenderSink, public CAsynCall {
public:
    // Becomes the CS processor's push receiver; each new processor inherits it.
    CMsgCenter();
    ~CMsgCenter() override;

    // Sets the handler of a service command, replacing an earlier one.
    void RegPushCmdHandler(const bi_str_utf8& serviceCmd, IServerPushMsgSink* handler);
    // Appends `sink` to the key's list unless it is there already. There is no removal.
    void RegSysDevMsgSink(uint32_t type, uint32_t subType, ISysDevMsgSink* sink);
    // The key's sinks in registration order.
    std::vector<ISysDevMsgSink*> GetSysDevMsgSinks(uint32_t type, uint32_t subType) const;

    // False (nothing reported) without a packet or receiver. Otherwise true; the sink hears the
    // result once, 0x20001 at once when the send could not start.
    bool SendCCMsg(DEVMSG::tagMsgPacket* packet, DEVMSG::ISendCCSink* sink);
    // False without a packet or service command; otherwise as SendCCMsg.
    bool SendCSMsg(bi_str_utf8 serviceCmd, DEVMSG::tagMsgPacket* packet, DEVMSG::ISendCSSink* sink,
                   uint32_t dwCSWord);
    // Completes the packet's sender fields and sends it by the routes of its flags; true when a
    // route took it. Takes `codec` in every case.
    bool SendMsgInternal(const bi_str_utf8& serviceCmd, DEVMSG::tagCSReqMsgPack* context, CBICmdCodec* codec,
                         uint64_t tinyId, uint32_t clientType, const tag_st_inst_info* senderInst,
                         uint32_t dwCSWord);
    // Reports to the context's sink; posted to "Main" from elsewhere.
    void NotifyResult(bi_str_utf8 serviceCmd, CRefPtr<DEVMSG::tagCSReqMsgPack> context, uint32_t result,
                      CBIBuffer reply);

    // The processor's reply and time-out of a send, on "Main".
    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;

    // The processor's push entry: `OnServerPushMsg`.
    void OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                CBICmdCodec** replyCodec) override;
    // A push without reply outputs (a raw push) is ignored.
    void OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                         CBICmdCodec** replyCodec);

private:
    // Makes the send context and sends; reports 0x20001 when no route took the packet.
    void Send(const bi_str_utf8& serviceCmd, DEVMSG::tagMsgPacket* packet, CBICmdCodec* codec,
              DEVMSG::ISendCCSink* ccSink, DEVMSG::ISendCSSink* csSink, uint32_t dwCSWord);
    void DispatchPush(const DEVMSG::tagMsgPacket& packet);

    mutable std::mutex m_lock;  // the two tables
    std::map<std::pair<uint32_t, uint32_t>, std::vector<ISysDevMsgSink*>>
        m_mapSysDevMsgSinks;                                          // (type, sub type)
    std::map<bi_str_utf8, IServerPushMsgSink*> m_mapPushCmdHandlers;  // not owned
    CDupMsgWindow m_dupWindow;                                        // "Main" only
    DEVMSG::CPushMsgCodec m_pushCodec;                                // "Main" only
};

// Created on first use (the start-up makes it) and never destroyed.
CMsgCenter* GetMsgCenter();

using tag_ac_CMsgCenterNotifyResult = tag_ac_method<&CMsgCenter::NotifyResult>;
using tag_ac_CMsgCenterSendCCMsg = tag_ac_method<&CMsgCenter::SendCCMsg>;
using tag_ac_CMsgCenterSendCSMsg = tag_ac_method<&CMsgCenter::SendCSMsg>;
