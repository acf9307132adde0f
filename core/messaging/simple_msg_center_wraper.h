// The simple message-centre wrapper: a function-pointer face of the message centre for the rest of
// the core (send a CC or raw CS message by head and result callback). Its sends are not built yet:
// each one reports failure honestly, false and, when a callback is given, 0x20001 ("could not
// start"). Runs on "Main"; a send from another thread waits there for its verdict.
#pragma once

#include <cstdint>

#include "core/async_method.h"
#include "core/session/inst_info.h"
#include "core/messaging/dev_msg.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"

// The result callback of a raw CS send.
using PfnCSMsgResult = void (*)(uint32_t result, const uint8_t* data, uint32_t len, bi_str_utf8 serviceCmd,
                                const DEVMSG::tagMsgHead* head);

// The result a send reports when it could not be started.
inline constexpr uint32_t kSendNotStarted = 0x20001;

class CSimpleMsgCenterWraper : public CAsynCall {
public:
    bool SendSimpleCCMsg(const DEVMSG::tagMsgHead* head, DEVMSG::PfnCCResult callback);
    bool SendSimpleCCMsgEx(const tag_st_inst_info* receiver, const DEVMSG::tagMsgHead* head,
                           DEVMSG::PfnCCResultEx callback);
    bool SendSimpleCSMsg(bi_str_utf8 serviceCmd, const DEVMSG::tagMsgHead* head, PfnCSMsgResult callback);
};

// Created on first use, never destroyed.
CSimpleMsgCenterWraper* GetSimpleMsgCenterWraper();

using tag_ac_CSimpleMsgCenterWraperSendSimpleCCMsg = tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCCMsg>;
using tag_ac_CSimpleMsgCenterWraperSendSimpleCCMsgEx =
    tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCCMsgEx>;
using tag_ac_CSimpleMsgCenterWraperSendSimpleCSMsg = tag_ac_method<&CSimpleMsgCenterWraper::SendSimpleCSMsg>;
