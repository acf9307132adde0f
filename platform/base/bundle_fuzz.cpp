// Loads arbitrary bytes as a bundle; whatever loads must serialise back to the same bytes.
#include <cstdlib>

#include "platform/base/bundle.h"
#include "platform/base/log.h"

// The log would write a line for every refused input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CBIBundle tree;
    if (!tree.Load(data, size)) {
        if (!tree.IsEmpty()) std::abort();
        return 0;
    }
    CBIBuffer bytes;
    if (!tree.Serialize(bytes) || bytes != CBIBuffer(data, size)) std::abort();
    return 0;
}
