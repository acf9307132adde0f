// Runs the RTMP pull's frame step over a sequence of video packet bodies on one step state.
#include <cstdlib>
#include <vector>

#include "camera/vqt/rtmp_frame_step.h"
#include "camera/vqt/testing/fuzz_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqt::RtmpFrameStep step;
    vqt::testing::ForEachChunk(data, size, [&](const uint8_t* body, size_t length) {
        const std::vector<uint8_t> copy(body, body + length);
        const auto kind = step.Step(copy.data(), copy.size());
        if (kind && *kind > 1) std::abort();
    });
    return 0;
}
