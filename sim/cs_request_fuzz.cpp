// The back end's readers of what clients send: arbitrary bytes as a CS request packet and as a
// protobuf message (the bodies the back end's handlers read), nested messages included, and as a
// request to the back end's login handler.
#include "platform/base/log.h"
#include "sim/backend.h"
#include "sim/backend_login.h"
#include "sim/cs_packet.h"
#include "sim/wire.h"

namespace {

void Walk(const CBIBuffer& bytes, int depth) {
    const auto fields = sim::ParseMessage(bytes);
    if (!fields || depth >= 8) return;
    for (const auto& field : *fields) Walk(field.bufBytes, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CBIBuffer bytes(data, size);
    if (const auto packet = sim::ParseCsRequest(bytes)) Walk(packet->bufBody, 0);
    Walk(bytes, 0);
    static sim::Backend* backend = [] {
        auto* b = new sim::Backend;
        auto* login = new sim::LoginService(*b);
        login->SetAccount(10001, {900000000000001ULL, CBIBuffer("a2"), CBIBuffer("d2"),
                                  CBIBuffer("0123456789abcdef"), 0, std::nullopt});
        return b;
    }();
    (void)backend->Handle({"KelpSvc_device.0x61e", 1, bytes});
    return 0;
}
