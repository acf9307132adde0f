// Expands arbitrary bytes as a zlib or gzip stream under a small output bound; whatever expands
// must fit it.
#include <cstdlib>

#include "platform/base/inflate.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxOut = 1 << 20;
    CBIBuffer out;
    if (vx::Inflate(data, size, out, kMaxOut) && out.GetSize() > kMaxOut) std::abort();
    return 0;
}
