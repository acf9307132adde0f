// Feeds arbitrary bytes to the host link's frame reader in chunks whose sizes the input picks, and
// every frame it yields to both frame decoders (request, answer). No frame may exceed the maximum.
#include <cstdlib>

#include "platform/base/log.h"
#include "sim/frame_reader.h"
#include "sim/host_link.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = 1 + data[0] % 64;
    sim::FrameReader reader(4096);
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    while (left > 0) {
        size_t len = std::min(chunk, left);
        left -= len;
        while (len > 0) {
            CBIBuffer frame;
            const auto result = reader.Feed(p, len, frame);
            if (result == sim::FrameReader::Result::kRefused) return 0;
            if (result == sim::FrameReader::Result::kFrame) {
                if (frame.IsEmpty() || frame.GetSize() > reader.MaxFrame()) std::abort();
                (void)sim::DecodeHostLinkRequest(frame);
                (void)sim::DecodeHostLinkAnswer(frame);
            }
        }
    }
    return 0;
}
