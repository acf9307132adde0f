// Feeds arbitrary bytes to the SSO reply reader, once with an empty SSO key (key type 1 read in the
// clear) and once with a 16-byte one.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/transport/sso_frame.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<uint32_t>::max()) return 0;
    static const CBIBuffer kFixedKey(16, 0x3c);
    static const CBIBuffer kSSOKey(16, 0xc3);
    for (const CBIBuffer& ssoKey : {CBIBuffer(), kSSOKey}) {
        bi_str_utf8 serviceCmd;
        uint32_t seqWord = 0;
        const CBIBuffer body =
            UnpackSSOResponse(data, static_cast<uint32_t>(size), ssoKey, kFixedKey, &serviceCmd, &seqWord);
        // Only inflation may make the body longer than the frame, and never past its cap.
        if (body.GetSize() > size && body.GetSize() > kSSOMaxInflatedBody) __builtin_trap();
    }
    return 0;
}
