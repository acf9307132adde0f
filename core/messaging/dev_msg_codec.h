// The command codecs of device messages: CC and raw CS sends (request body from the packet of a
// `tagCSReqMsgPack` context, reply result and bytes back) and server pushes (packet and cookie in,
// acknowledgement out). A codec serves one operation at a time on the caller's thread.
#pragma once

#include "core/messaging/dev_msg.h"
#include "core/transport/cmd_codec.h"

namespace DEVMSG {

// Client-to-client messages.
class CCCMsgCodec : public CBICmdCodecBase<tag_pt_cs_rq, tag_pt_cssend_rs> {
protected:
    void EncodeBody(CBIPack& pack) override;
    void DecodeBody(CBIPack& reader, tag_pt_obj* request) override;
};

// Messages to a back-end service on a device's behalf.
class CRawCSMsgCodec : public CBICmdCodecBase<tag_pt_cs_rq, tag_pt_cssend_rs> {
protected:
    void EncodeBody(CBIPack& pack) override;
    void DecodeBody(CBIPack& reader, tag_pt_obj* request) override;
};

// Server pushes. The layout of a push follows the channel manager's SSO flag at decoding time.
class CPushMsgCodec : public CBICmdCodecBase<tag_pt_push_rq, tag_pt_push_rs> {
protected:
    void EncodeBody(CBIPack& pack) override;
    // Fails only when the bytes are missing or do not parse; a push may decode without a packet.
    void DecodeBody(CBIPack& reader, tag_pt_obj* request) override;
};

}  // namespace DEVMSG
