// Feeds the FLV tag parser a sequence of chunks of any size, in whatever state it is.
#include <vector>

#include "camera/vqt/flv_tag_parser.h"
#include "camera/vqt/testing/fuzz_chunks.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vqt::FlvTagParser parser(std::make_shared<vqt::testing::RecordingProbeEvents>());
    vqt::testing::ForEachChunk(data, size, [&](const uint8_t* chunk, size_t length) {
        // A block of the chunk's own size, so a read past it is caught.
        const std::vector<uint8_t> copy(chunk, chunk + length);
        parser.Feed(copy.data(), static_cast<uint32_t>(copy.size()));
    });
    return 0;
}
