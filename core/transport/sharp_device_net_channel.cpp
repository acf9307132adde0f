/*
 * Sends sharp requests as protobuf through the CS processor and passes replies, time-outs and
 * system messages to a single sink. SendSharpCSMsg builds the body and names this object as the
 * processor's sink, so the outcome comes back through OnReply or OnTimeOut, which hand on the
 * context attached to the request. System messages take a separate path, through the message
 * centre where the constructor registers. The sink pointer has no lock because it is set and read
 * on "Main"; events that find no sink are dropped.
 */
#include "core/transport/sharp_device_net_channel.h"

#include <string>

#include "core/hub.h"
#include "core/messaging/dev_msg.h"
#include "core/messaging/message_field_store.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "core/transport/cs_processor.h"
#include "platform/base/log.h"

namespace {

constexpr const char* kTag = "smartdevice.sharp_channel";
constexpr uint32_t kMultiVideoMark = 455;
constexpr uint32_t kSharpSysMsgType = 734;

// The request body: head (the multi-video mark, the signed-in instance and the addresses) and the
// payload.
std::string BuildSharpBody(uint64_t din, uint32_t multiVideo, const CBIBuffer& payload) {
    const tag_st_inst_info inst = CLogin::GetClientInstInfo();
    MessageFieldStore root;
    MessageFieldStore* message = root.AddMessage(1);
    MessageFieldStore* head = message->AddMessage(1);
    // With `multiVideo` 0 the head has no field 1 at all, rather than one holding zero.
    if (multiVideo != 0) head->AddMessage(1)->SetUInt32(1, kMultiVideoMark);
    MessageFieldStore* routing = head->AddMessage(2);
    MessageFieldStore* instance = routing->AddMessage(1)->AddMessage(3);
    instance->SetUInt32(1, inst.dwAppPid);
    instance->SetUInt32(2, inst.dwInstId);
    instance->SetUInt32(3, inst.dwPlatform);
    instance->SetUInt32(4, inst.dwOpenAppId);
    instance->SetUInt32(5, inst.dwProductId);
    instance->SetUInt32(6, inst.dwSSOBid);
    instance->SetBytes(7, inst.bufGuid.GetBuffer(), static_cast<uint32_t>(inst.bufGuid.GetSize()));
    MessageFieldStore* addresses = routing->AddMessage(2);
    addresses->SetUInt64(1, GetTinyId());
    addresses->SetUInt64(2, din);
    addresses->SetUInt32(5, 5);
    addresses->SetUInt32(6, 4);
    message->AddMessage(2)->SetBytes(2, payload.GetBuffer(), static_cast<uint32_t>(payload.GetSize()));
    std::string body;
    root.SerializeToString(&body, false);
    return body;
}

// Field 1.1 is the result, field 2 the body; a body that does not parse leaves both unset.
void ReadSharpReply(const CBIBuffer& body, tagSharpCSRspMsgPack& pack) {
    MessageFieldStore reply;
    if (!reply.ParseFromArray(body.GetBuffer(), static_cast<uint32_t>(body.GetSize()))) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sharp reply of %zu bytes does not parse", body.GetSize());
        return;
    }
    // Has(1) tells a result of 0 from an absent one; when it is absent, the pack keeps its initial
    // `nResult`.
    if (MessageFieldStore* result = reply.GetMessage(1); result && result->Has(1)) {
        // The field is read unsigned, and the cast brings back negative results: 0xFFFFFFFF
        // becomes -1.
        pack.nResult = static_cast<int32_t>(result->GetUInt32(1));
    }
    if (reply.Has(2)) pack.strBody = reply.GetBytes(2);
}

}  // namespace

CSharpDeviceNetChannel::CSharpDeviceNetChannel() {
    // Both registrations name this object, so both lead to OnSysDevMsg, which passes the type and
    // subtype on to the sink.
    GetMsgCenter()->RegSysDevMsgSink(kSharpSysMsgType, 2, this);
    GetMsgCenter()->RegSysDevMsgSink(kSharpSysMsgType, 1, this);
}

CSharpDeviceNetChannel::~CSharpDeviceNetChannel() { DetachCalls(); }

void CSharpDeviceNetChannel::SetSharpSink(ISharpCSSink* sink) {
    if (!IsOnMainTask() && GetMainTask()) {
        return core::SyncOnMain<&CSharpDeviceNetChannel::SetSharpSink>("SetSharpSink", this, sink);
    }
    // When a call from another thread returns, no event is still running in the old sink and none
    // can start there, because events are delivered on "Main" too.
    m_pSharpSink = sink;
}

bool CSharpDeviceNetChannel::SendSharpCSMsg(uint64_t din, uint32_t multiVideo, const CBIBuffer& payload,
                                            tag_pt_cs_rq* request) {
    if (!IsOnMainTask()) {
        // The caller waits for "Main" and so gets the result of the send itself, not merely of
        // posting it.
        return core::SyncOnMain<&CSharpDeviceNetChannel::SendSharpCSMsg>("SendSharpCSMsg", this, din,
                                                                         multiVideo, payload, request);
    }
    // Looked up here, on "Main": only "Main" replaces (and deletes) the processor.
    const std::string body = BuildSharpBody(din, multiVideo, payload);
    // The same test on `multiVideo` decides the mark in the head, so the service command and the
    // body agree.
    const char* serviceCmd = multiVideo != 0 ? "im_msg.multi_video" : "im_msg.device_sharp";
    return GetCSProcessor()->SendDataWithPB(request, serviceCmd, CBIBuffer(std::string_view(body)), this);
}

void CSharpDeviceNetChannel::OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) {
    CRefPtr<tagSharpCSRspMsgPack> pack(new tagSharpCSRspMsgPack, false);
    // A null reply, or one that is not a `tag_pt_cs_rs`, still reaches the sink, with the result
    // and body left at their defaults.
    if (auto* rs = dynamic_cast<tag_pt_cs_rs*>(reply)) ReadSharpReply(rs->bufBody, *pack.get());
    if (request) pack->dwReqBodyLen = static_cast<uint32_t>(request->bufPBBody.GetSize());
    CheckOnMainTask("CSharpDeviceNetChannel::OnReply");
    ISharpCSSink* sink = m_pSharpSink;
    if (!sink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sharp reply nResult[%d] without a sink", pack->nResult);
        return;
    }
    // The context stays owned by the request, which releases it when it is destroyed; a sink that
    // keeps it longer must add its own reference.
    sink->OnRecv(pack.get(), request ? request->pContext : nullptr);
}

void CSharpDeviceNetChannel::OnTimeOut(tag_pt_cs_rq* request) {
    CheckOnMainTask("CSharpDeviceNetChannel::OnTimeOut");
    ISharpCSSink* sink = m_pSharpSink;
    if (!sink) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sharp time-out without a sink");
        return;
    }
    sink->OnTimeOut(request ? request->pContext : nullptr);
}

void CSharpDeviceNetChannel::OnSysDevMsg(uint32_t type, uint32_t subType,
                                         const DEVMSG::tagMsgPacket* packet) {
    CheckOnMainTask("CSharpDeviceNetChannel::OnSysDevMsg");
    ISharpCSSink* sink = m_pSharpSink;
    // Unlike replies and time-outs, a system message without a sink is dropped without a log
    // entry.
    if (!sink || !packet) return;
    // The sink is given a pointer into the packet's own buffer, so it must copy whatever it needs
    // after the call.
    sink->OnSysDevMsg(type, subType, packet->bufBody.GetBuffer(),
                      static_cast<uint32_t>(packet->bufBody.GetSize()));
}

CSharpDeviceNetChannel* GetSharpDeviceNetChannel() {
    // Created on first use and not deleted here, so the pointer registered with the message centre
    // stays valid.
    static CSharpDeviceNetChannel* channel = new CSharpDeviceNetChannel;
    return channel;
}
