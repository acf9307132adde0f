// Decodes arbitrary bytes as the login reply, as the login reads it: the 0x61e codec's reply, then
// the tickets of its login body; the same bytes as a ticket block too.
#include <cstdlib>

#include "core/session/login.h"
#include "platform/base/log.h"

namespace {

void Tickets(const tag_bi_buf& body) {
    tag_st_login_tickets tickets;
    if (DecodeLoginTickets(body, tickets) &&
        tickets.bufA2.GetSize() + tickets.bufD2.GetSize() + tickets.bufD2Key.GetSize() + 14 >
            body.GetSize()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CLoginCodec codec;
    CRefPtr<tag_pt_login_rq> request(new tag_pt_login_rq, false);
    tag_pt_obj* reply = nullptr;
    if (codec.DecodeReply(data, static_cast<uint32_t>(size), &reply, request.get()) && reply) {
        if (auto* login = dynamic_cast<tag_pt_login_rs*>(reply)) Tickets(login->bufLoginBody);
        reply->Release();
    }
    Tickets(CBIBuffer(data, size));
    return 0;
}
