// The sharp channel: sends the plug-in's opaque audio/video signalling payloads to a device as
// protobuf CS requests ("im_msg.device_sharp", or "im_msg.multi_video") and returns their replies,
// time-outs and the matching system device messages (type 734, sub types 1 and 2) to the one sink
// the camera code installs. Sends from any thread run on "Main" (synchronously) and look the CS
// processor up there; the sink is called on "Main" and is swapped there, so once SetSharpSink returns
// no call into the old sink is in flight.
#pragma once

#include <cstdint>

#include "core/async_method.h"
#include "core/messaging/msg_center.h"
#include "core/transport/cs_records.h"
#include "core/transport/cs_sender.h"
#include "platform/base/async_call.h"

// The reply handed to the sharp sink; released by the core after the call.
struct tagSharpCSRspMsgPack : public tag_st_obj {
    int32_t nResult = -1;       // -1 until a result is read
    uint32_t dwReqBodyLen = 0;  // length of the protobuf body the request carried
    bi_str_utf8 strBody;
};

// The camera code's sink. `context` is the `pContext` the camera attached to its request.
class ISharpCSSink {
public:
    virtual bool OnRecv(tagSharpCSRspMsgPack* pack, tag_st_obj* context) = 0;
    virtual bool OnTimeOut(tag_st_obj* context) = 0;
    virtual void OnSysDevMsg(uint32_t type, uint32_t subType, const uint8_t* data, uint32_t len) = 0;

protected:
    ~ISharpCSSink() = default;  // not deleted through this interface
};

class CSharpDeviceNetChannel : public CBICSSenderSink, public ISysDevMsgSink, public CAsynCall {
public:
    // Registers with the message centre for (734, 2) and (734, 1).
    CSharpDeviceNetChannel();
    ~CSharpDeviceNetChannel() override;

    // Synchronous on "Main".
    void SetSharpSink(ISharpCSSink* sink);
    // Sends `payload` to device `din` through the CS processor; its verdict.
    bool SendSharpCSMsg(uint64_t din, uint32_t multiVideo, const CBIBuffer& payload, tag_pt_cs_rq* request);

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnSysDevMsg(uint32_t type, uint32_t subType, const DEVMSG::tagMsgPacket* packet) override;

private:
    ISharpCSSink* m_pSharpSink = nullptr;  // read and written on "Main" only
};

using tag_ac_CSharpDeviceNetChannelSetSharpSink = tag_ac_method<&CSharpDeviceNetChannel::SetSharpSink>;
using tag_ac_CSharpDeviceNetChannelSendSharpCSMsg = tag_ac_method<&CSharpDeviceNetChannel::SendSharpCSMsg>;

// Created on first use, never destroyed.
CSharpDeviceNetChannel* GetSharpDeviceNetChannel();
