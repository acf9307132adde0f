// Puts arbitrary bytes through the audio frame test; a payload taken lies inside the frame.
#include <cstdlib>

#include "camera/av_audio_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size > 0xFFFF ? 0xFFFF : size);
    camera::AVAudioFramePayload payload;
    if (camera::ReadAVAudioFrame(data, length, &payload)) {
        if (payload.dwLength == 0 || payload.dwOffset + payload.dwLength != length) std::abort();
        if (payload.byType < 1 || payload.byType > 7) std::abort();
    }
    return 0;
}
