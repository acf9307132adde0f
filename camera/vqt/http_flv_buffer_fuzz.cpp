// Drives the HTTP-FLV receive buffer without its thread: each chunk is appended, then the buffer
// steps (synchronisation, chunk cut, parse) until it has nothing more to do.
#include "camera/vqt/http_flv_buffer_thread.h"
#include "camera/vqt/testing/fuzz_chunks.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto buffer = std::make_shared<vqt::HttpFlvBufferThread>(std::make_shared<vqt::testing::RecordingProbeEvents>());
    vqt::testing::ForEachChunk(data, size, [&](const uint8_t* chunk, size_t length) {
        buffer->AppendData(chunk, length);
        while (buffer->Step()) {
        }
    });
    return 0;
}
