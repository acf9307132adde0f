/*
 * Sends signalling packets through the device service core and returns each outcome to the taker
 * chosen by the request's kind. Send attaches a RequestData record to the request, and the core
 * hands it back to OnRecv or OnTimeOut; both, like a refused send, end in Deliver. The record
 * carries the peer, the packet and the kind, so no table of pending requests is needed.
 */
#include "camera/im_cs_sender.h"

#include "camera/av_channel_interfaces.h"
#include "core/device_sdk_api.h"
#include "platform/base/log.h"
#include "plugin/host_context.h"

namespace camera {
namespace {

constexpr const char* kTag = "CSharpDeviceNetChannel";

using SharpRequestData = CIMCSSender::RequestData;

// A null reply of length 0 with `failed` 1 stands for a time-out or a refused send. The taker is
// looked up for each outcome, and `sent` points into `rd`, so it is good only while the record
// lives.
void Deliver(const uint8_t* reply, uint32_t replyLen, const SharpRequestData& rd, uint32_t failed) {
    const uint8_t* sent = rd.bufPacket.GetBuffer();
    const auto sentLen = static_cast<uint32_t>(rd.bufPacket.GetSize());
    if (rd.dwKind != 0) {
        CComPtr<IPublicAVChannel> channel;
        if (plugin::QueryHostService(IPublicAVChannel::kIid, channel) && channel) {
            // The narrowing loses nothing, since `failed` is 0 or 1 in each call.
            channel->OnSharpOutcome(reply, replyLen, rd.dwPeerId, static_cast<uint8_t>(failed), sent,
                                    sentLen);
            return;
        }
    } else {
        CComPtr<IHostAVService> service;
        CComPtr<IHostAVReceiver> receiver;
        if (plugin::QueryHostService(IHostAVService::kIid, service) && service &&
            SUCCEEDED(service->GetReceiver(&receiver)) && receiver) {
            receiver->OnSharpOutcome(reply, replyLen, rd.dwPeerId, failed, sent, sentLen);
            return;
        }
    }
    vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no taker for the outcome of peer %u (kind %u), dropped",
             rd.dwPeerId, rd.dwKind);
}

// The sender's own record, or null for a context it did not attach.
const SharpRequestData* RequestDataOf(tag_st_obj* context) {
    return dynamic_cast<SharpRequestData*>(context);
}

}  // namespace

CIMCSSender::CIMCSSender() { DeviceSdkApi::SetSharpCSSink(this); }

CIMCSSender* CIMCSSender::GetInstance() {
    // A local static is initialised once even when the first calls come from several threads
    // together.
    static CIMCSSender* sender = new CIMCSSender;  // lives until the process ends
    return sender;
}

void CIMCSSender::Send(uint32_t peerId, uint64_t din, const CBIBuffer& packet, uint32_t kind) {
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    CRefPtr<SharpRequestData> data(new SharpRequestData, false);
    data->dwPeerId = peerId;
    data->bufPacket = packet;
    data->dwKind = kind;
    request->SetContext(data.get());
    // Non-zero means the core took the request and the outcome comes later through the sink. On
    // zero it is delivered below, before Send returns, so a caller must be ready for it inside its
    // own call.
    if (DeviceSdkApi::SendSharpCSMsg(din, kind, packet, request.get()) != 0) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "CIMCSSender send sharp cs size:%d, result:%d",
                 static_cast<int>(packet.GetSize()), 1);
        return;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CIMCSSender OnTimeOut");
    Deliver(nullptr, 0, *data.get(), 1);
}

bool CIMCSSender::OnRecv(tagSharpCSRspMsgPack* pack, tag_st_obj* context) {
    if (!pack || !context) return false;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "CSharpDeviceNetChannel OnReply buffsize:%d result:%d",
             static_cast<int>(pack->dwReqBodyLen), pack->nResult);
    const SharpRequestData* rd = RequestDataOf(context);
    if (!rd) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sharp reply with a context of another sender, dropped");
        // True although nothing was delivered, as false is kept for a missing argument.
        return true;
    }
    // The length delivered is that of strBody; dwReqBodyLen is only logged.
    Deliver(reinterpret_cast<const uint8_t*>(pack->strBody.data()),
            static_cast<uint32_t>(pack->strBody.size()), *rd, pack->nResult != 0 ? 1 : 0);
    return true;
}

bool CIMCSSender::OnTimeOut(tag_st_obj* context) {
    if (!context) return false;
    const SharpRequestData* rd = RequestDataOf(context);
    if (!rd) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "sharp time-out with a context of another sender, dropped");
        return true;
    }
    Deliver(nullptr, 0, *rd, 1);
    return true;
}

}  // namespace camera
