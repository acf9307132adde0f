// Scans a sequence of video tag bodies on one scanner, which keeps its key-frame and length-size
// state from body to body.
#include <cstdlib>
#include <vector>

#include "camera/vqt/avc_key_frame_scanner.h"
#include "camera/vqt/testing/fuzz_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqt::AvcKeyFrameScanner scanner;
    vqt::testing::ForEachChunk(data, size, [&](const uint8_t* body, size_t length) {
        const std::vector<uint8_t> copy(body, body + length);
        uint32_t kind = 0;
        const int answer = scanner.ScanVideoTag(copy.data(), copy.size(), kind);
        if (answer < 0 || answer > 2 || kind > 1) std::abort();
    });
    return 0;
}
