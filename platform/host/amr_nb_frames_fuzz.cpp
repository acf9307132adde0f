// Walks arbitrary bytes as AMR-NB storage frames; every frame begins inside the data, and the
// duration counts exactly the frames walked.
#include <cstdlib>

#include "platform/host/amr_nb_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t last = 0;
    const size_t frames = host::WalkAmrFrames(data, size, [&](size_t offset, size_t frameSize) {
        if (offset >= size || frameSize == 0 || (last && offset <= last - 1)) std::abort();
        last = offset + 1;
        return true;
    });
    if (host::AmrDurationMs(data, size) != frames * host::kAmrFrameMs) std::abort();
    return 0;
}
