// Feeds arbitrary bytes to the SSO port's request reader, as a frame without its length field. Key
// type 1 frames are read in the clear (the ticket's key is empty), so every field behind the cipher
// is reached; key type 2 frames meet the cipher's check. An accepted frame's body must lie within it.
#include <cstdlib>

#include "platform/base/log.h"
#include "sim/sso_link.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CBIBuffer kInitialKey(16, 0x3a);
    const CBIBuffer frame(data, size);
    const auto parsed = sim::ParseSsoRequest(frame, kInitialKey, [](const CBIBuffer&) { return CBIBuffer(); });
    if (parsed && parsed->request.bufBody.GetSize() > size) std::abort();
    return 0;
}
