// Framing: an SSO request frame in the clear and a CS request packet around a 1 KiB body, against
// the floor, a memcpy of the body into a buffer that is already there.
#include <cstring>
#include <vector>

#include "bench/bench_check.h"
#include "core/session/app_info.h"
#include "core/transport/cmd_codec.h"
#include "core/transport/cs_codec.h"
#include "core/transport/sso_frame.h"

namespace {

constexpr size_t kBodyLen = 1024;

std::vector<uint8_t> Body() {
    std::vector<uint8_t> body(kBodyLen);
    for (size_t i = 0; i < kBodyLen; ++i) body[i] = static_cast<uint8_t>(i * 7);
    return body;
}

bool EndsWith(const CBIBuffer& frame, const std::vector<uint8_t>& body) {
    return frame.GetSize() >= body.size() &&
           std::memcmp(frame.GetBuffer() + frame.GetSize() - body.size(), body.data(), body.size()) == 0;
}

tag_st_app_info AppInfo() {
    tag_st_app_info info;
    info.dwProductId = 1000123;
    info.u64TinyId = 144115188075855872ull;
    info.bufClientId = CBIBuffer(std::string_view("0123456789abcdef0123456789abcdef"));
    return info;
}

bool PackSSO(CSSOFramer& framer, const tag_st_app_info& info, const std::vector<uint8_t>& body,
             CBIBuffer& out) {
    static const CBIBuffer kTicket(std::string_view("ticket-of-the-session")), kNone;
    static const bi_str_utf8 kServiceCmd = "im_msg.msg_send";
    return framer.PackSSORequest(kTicket, kNone, kNone, kServiceCmd, 0x12340067, body.data(),
                                 static_cast<uint32_t>(body.size()), info, out);
}

void BM_SSOFrame_Nex(benchmark::State& state) {
    const auto body = Body();
    const tag_st_app_info info = AppInfo();
    CSSOFramer framer;
    CBIBuffer frame;
    if (!nexbench::Agree(state, PackSSO(framer, info, body, frame) && EndsWith(frame, body),
                         "the body framed"))
        return;
    nexbench::ReportAllocs(state, [&] { PackSSO(framer, info, body, frame); });
    for (auto _ : state) {
        PackSSO(framer, info, body, frame);
        benchmark::DoNotOptimize(frame.GetBuffer());
    }
}

// The body of a CS request, written by its command codec as the core's codecs write theirs.
struct BodyRequest : tag_pt_cs_rq {
    std::vector<uint8_t> body;
};
class BodyCodec : public CBICmdCodecBase<BodyRequest, tag_pt_cs_rs> {
protected:
    void EncodeBody(CBIPack& pack) override { pack.PutBuf(Request()->body.data(), Request()->body.size()); }
    void DecodeBody(CBIPack&, tag_pt_obj*) override {}
};

// `out` is handed back each round, as by a caller that keeps its packet buffer: the codec swaps the
// packet with it. A fresh buffer each time costs one allocation of the packet's length.
bool EncodeCS(CBICSCodec& codec, BodyCodec& cmd, BodyRequest& rq, CBIBuffer& out) {
    return codec.EncodeBody(false, &rq, &cmd) && codec.EncodePacket(rq.wCmd, rq.wSeq) &&
           codec.EncodeSSOPacket(rq.strServiceCmd, rq.wCmd, rq.wSeq) && codec.GetPacketBuffer(out);
}

void BM_CSEncode_Nex(benchmark::State& state) {
    GetIndepAppInfo()->SetAppInfo(AppInfo());
    CBICSCodec codec(0);
    BodyCodec cmd;
    auto* rq = new BodyRequest;
    rq->wCmd = 0x67;
    rq->wSeq = 0x1234;
    rq->body = Body();
    CBIBuffer packet;
    const bool ok = EncodeCS(codec, cmd, *rq, packet) && packet.GetSize() == kBodyLen + 33 &&
                    std::memcmp(packet.GetBuffer() + 32, rq->body.data(), kBodyLen) == 0;
    if (nexbench::Agree(state, ok, "the body packed")) {
        nexbench::ReportAllocs(state, [&] { EncodeCS(codec, cmd, *rq, packet); });
        for (auto _ : state) {
            EncodeCS(codec, cmd, *rq, packet);
            benchmark::DoNotOptimize(packet.GetBuffer());
        }
    }
    rq->Release();
}

void BM_FrameFloor_Memcpy(benchmark::State& state) {
    const auto body = Body();
    std::vector<uint8_t> copy(body.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    nexbench::Agree(state, copy == body, "the copy");
}

}  // namespace

BENCHMARK(BM_SSOFrame_Nex);
BENCHMARK(BM_CSEncode_Nex);
BENCHMARK(BM_FrameFloor_Memcpy);
