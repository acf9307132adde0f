// Feeds arbitrary bytes to the CS packet codec's reply path as the processor drives it: a CS packet
// decoded and its body read with and without decipherment, and the same bytes as a protobuf reply.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/transport/cs_codec.h"
#include "platform/base/log.h"

namespace {

void ReadBody(CBICSCodec& codec, bool decipher, CBICmdCodec* cmdCodec, tag_pt_cs_rq* rq) {
    tag_pt_obj* out = nullptr;
    if (codec.DecodeBody(decipher, cmdCodec, rq, &out)) out->Release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<int32_t>::max()) return 0;
    const auto len = static_cast<uint32_t>(size);
    CBICSCodec codec(1);
    codec.SetSessionInfo(0x1122334455667788ULL, 1411, 0, CBIBuffer(16, 0x5a));
    CRefPtr<tag_pt_cs_rq> rq(new tag_pt_cs_rq, false);
    rq->bufKey = CBIBuffer(16, 0xa5);
    rq->bufKey2 = CBIBuffer(3, 0x01);  // refused by the cipher: the next key is tried

    uint16_t wCmd = 0, wSeq = 0;
    bool errorUin = false;
    if (codec.DecodePacket(data, len, &wCmd, &wSeq, &errorUin)) {
        ReadBody(codec, true, nullptr, rq.get());
        ReadBody(codec, false, nullptr, nullptr);
    }
    if (codec.DecodePBPacket(data, static_cast<int32_t>(len))) {
        CProtoBufCodec pbCodec;
        ReadBody(codec, true, &pbCodec, rq.get());
        ReadBody(codec, false, &pbCodec, rq.get());
    }
    return 0;
}
