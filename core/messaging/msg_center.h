// The message centre: sends device messages, receives pushes, drops duplicates, acknowledges and
// dispatches what it read. So far the CS processor's push receiver for service commands other than
// "im_push.msg_push" (each goes to the handler registered for it, whose reply the processor sends)
// and the registration of system-message sinks. Registration is thread-safe (objects register from
// their constructors, on any thread); pushes arrive on "Main".
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/transport/cs_sender.h"
#include "platform/base/buffer.h"

namespace DEVMSG {
struct tagMsgPacket;
}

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

class CMsgCenter : public CBICSReceiver {
public:
    // Becomes the CS processor's push receiver; each new processor inherits it.
    CMsgCenter();

    // Sets the handler of a service command, replacing an earlier one.
    void RegPushCmdHandler(const bi_str_utf8& serviceCmd, IServerPushMsgSink* handler);

    // The processor's push entry: `OnServerPushMsg`.
    void OnRecv(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                CBICmdCodec** replyCodec) override;
    // A push without reply outputs (a raw push) is ignored; a push of another service command than
    // "im_push.msg_push" goes to its handler.
    void OnServerPushMsg(const char* serviceCmd, tag_pt_cs_svrpush* push, tag_pt_cs_rq** replyRequest,
                         CBICmdCodec** replyCodec);

    // Appends `sink` to the key's list unless it is there already. There is no removal.
    void RegSysDevMsgSink(uint32_t type, uint32_t subType, ISysDevMsgSink* sink);
    // The key's sinks in registration order.
    std::vector<ISysDevMsgSink*> GetSysDevMsgSinks(uint32_t type, uint32_t subType) const;

private:
    mutable std::mutex m_lock;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<ISysDevMsgSink*>>
        m_mapSysDevMsgSinks;                                          // (type, sub type)
    std::map<bi_str_utf8, IServerPushMsgSink*> m_mapPushCmdHandlers;  // not owned
};

// Created on first use (the start-up makes it) and never destroyed.
CMsgCenter* GetMsgCenter();
