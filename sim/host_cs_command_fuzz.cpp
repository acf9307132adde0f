// Feeds arbitrary bytes to the back end's reading of command-985 requests (through the command's
// handler, with an inner handler that echoes) and to the host's readings of CS answers and push-poll
// answers. A readable answer must say exactly what its bytes hold.
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/cs_request_codec.h"
#include "sim/host_cs_command.h"
#include "sim/host_push_poll.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::Backend* backend = [] {
        auto* b = new sim::Backend;
        sim::AddHostCSCommand(*b);
        b->SetHandler("echo", [](const sim::SimRequest& r) { return r.bufBody; });
        return b;
    }();
    const std::vector<uint8_t> bytes(data, data + size);
    const auto answer = sim::HostCSLink(*backend)(sim::kHostCSLinkCmd, bytes);
    // No answer is the inner request's own (a command nobody serves); an answer is always in form.
    if (answer && !host::DecodeCSAnswer(*answer)) std::abort();
    if (const auto decoded = host::DecodeCSAnswer(bytes);
        decoded && decoded->body && decoded->body->size() > size) {
        std::abort();
    }
    if (const auto pushes = sim::DecodePushPollAnswer(CBIBuffer(data, size))) {
        size_t total = 0;
        for (const auto& push : *pushes) total += push.second.GetSize();
        if (total > size) std::abort();
    }
    return 0;
}
