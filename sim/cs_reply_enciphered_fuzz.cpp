// The CS processor's reply path behind the cipher: the input is the plain body of a reply, which
// is enciphered with the request's key and wrapped in a well-formed reply packet (written by the
// back end's own packet writer) before the client's codec decodes and deciphers it, so the body
// parsers are reached. The first byte picks the command codec: none, or the protobuf one.
#include "core/transport/cs_codec.h"
#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "sim/cs_packet.h"

namespace {

constexpr uint64_t kDin = 0x1122334455667788ULL;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0xFF00) return 0;
    const CBIBuffer key(16, 0xa5);
    CBIBuffer sealed;
    if (!ek_symmetry_encrypt2(CBIBuffer(data + 1, size - 1), &key, sealed)) return 0;
    const CBIBuffer packet = sim::BuildCsReply(0x1f42, 0x0102, kDin, sealed);
    if (packet.IsEmpty()) return 0;

    CBICSCodec codec(1);
    codec.SetSessionInfo(kDin, 1411, 0, CBIBuffer(16, 0x5a));
    CRefPtr<tag_pt_cs_rq> rq(new tag_pt_cs_rq, false);
    rq->bufKey = key;
    uint16_t wCmd = 0, wSeq = 0;
    bool errorUin = false;
    if (!codec.DecodePacket(packet.GetBuffer(), static_cast<uint32_t>(packet.GetSize()), &wCmd, &wSeq,
                            &errorUin)) {
        return 0;
    }
    CProtoBufCodec pbCodec;
    tag_pt_obj* out = nullptr;
    if (codec.DecodeBody(true, (data[0] & 1) ? &pbCodec : nullptr, rq.get(), &out) && out) out->Release();
    return 0;
}
