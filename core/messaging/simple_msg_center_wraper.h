// The simple message-centre wrapper: the function-pointer face of the message centre for the rest
// of the core. Callers send a CC or raw CS message by head and plain result callback (the head
// they get back carries their `dwUserWord` and `ddwUserData`), and receive the CC messages of a
// sub type through plain handlers. Tables and callbacks live on "Main"; a send from another thread
// waits there for its verdict, a registration is posted (or, before "Main" exists, made at once).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/async_method.h"
#include "core/messaging/dev_msg.h"
#include "core/messaging/msg_center.h"
#include "core/session/inst_info.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

// The result callback of a raw CS send.
using PfnCSMsgResult = DEVMSG::PfnCSResult;
// A handler of received CC messages.
using PfnSimpleCCMsgHandler = void (*)(const tag_st_inst_info* sender, const DEVMSG::tagMsgHead* head);

class CSimpleMsgCenterWraper : public ISysDevMsgSink,
                               public DEVMSG::ISendCCSink,
                               public DEVMSG::ISendCSSink,
                               public CAsynCall {
public:
    ~CSimpleMsgCenterWraper() override;

    // Registers `handler` for CC messages of `subType` once; a second registration is ignored.
    void RegOnSimpleCCMsg(uint32_t subType, PfnSimpleCCMsgHandler handler);
    // False (no callback) when the message centre refuses the packet; otherwise true and the
    // callback hears the one result.
    bool SendSimpleCCMsg(const DEVMSG::tagMsgHead* head, DEVMSG::PfnCCResult callback);
    bool SendSimpleCCMsgEx(const tag_st_inst_info* receiver, const DEVMSG::tagMsgHead* head,
                           DEVMSG::PfnCCResultEx callback);
    bool SendSimpleCSMsg(bi_str_utf8 serviceCmd, const DEVMSG::tagMsgHead* head, PfnCSMsgResult callback);

    // The message centre's calls, on "Main".
    void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) override;
    void OnSendCCMsgResult(uint32_t result, const uint8_t* data, uint32_t len,
                           DEVMSG::tagMsgPacket* packet) override;
    void OnSendCSMsgResult(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8 serviceCmd,
                           DEVMSG::tagMsgPacket* packet) override;

private:
    std::map<std::pair<uint32_t, uint32_t>, std::vector<PfnSimpleCCMsgHandler>> m_mapHandlers;  // (type, sub)
};

// Created on first use, never destroyed.
CSimpleMsgCenterWraper* GetSimpleMsgCenterWraper();

using tag_ac_CSimpleMsgCenterWraperRegOnSimpleCCMsg =
    tag_ac_method<&CSimpleMsgCenterWraper::RegOnSimpleCCMsg>;
using tag_ac_CSimpleMsgCenterWraperSendSimpleCCMsg = tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCCMsg>;
using tag_ac_CSimpleMsgCenterWraperSendSimpleCCMsgEx =
    tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCCMsgEx>;
using tag_ac_CSimpleMsgCenterWraperSendSimpleCSMsg = tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCSMsg>;
