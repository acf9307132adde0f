// Feeds arbitrary bytes to the push decoder, under SSO framing or not as the first byte says, and
// sends whatever packet it read back through the CC and raw CS encoders.
#include <cstddef>
#include <cstdint>

#include "core/messaging/dev_msg_codec.h"
#include "core/testing/null_channel.h"
#include "core/transport/channel_mgr.h"
#include "platform/base/log.h"

namespace {

template <class Codec>
void Encode(DEVMSG::tagMsgPacket* packet) {
    CRefPtr<tag_pt_cs_rq> request(new tag_pt_cs_rq, false);
    CRefPtr<DEVMSG::tagCSReqMsgPack> context(new DEVMSG::tagCSReqMsgPack, false);
    context->pPacket = CRefPtr<DEVMSG::tagMsgPacket>(packet);
    request->SetContext(context.get());
    Codec codec;
    CBIBuffer out;
    codec.EncodeRequest(request.get(), out);
}

}  // namespace

// The log would write a line for every refused input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool sso = (data[0] & 1) != 0;
    if (GetChannelMgr()->IsSSO() != sso)
        GetChannelMgr()->SetChannel(new core::testing::NullChannel, sso ? 1 : 0);

    DEVMSG::CPushMsgCodec codec;
    tag_pt_obj* out = nullptr;
    codec.DecodeReply(data + 1, static_cast<uint32_t>(size - 1), &out, nullptr);
    CRefPtr<DEVMSG::tag_pt_push_rs> push(static_cast<DEVMSG::tag_pt_push_rs*>(out), false);
    if (DEVMSG::tagMsgPacket* packet = push->pPacket.get()) {
        Encode<DEVMSG::CCCMsgCodec>(packet);
        Encode<DEVMSG::CRawCSMsgCodec>(packet);
    }
    return 0;
}
