// The test an AV session puts each device audio frame through before it plays or records it: a
// 17-byte head with byte 3 = 1, an extension of L bytes at byte 17 (byte 18 = 1, byte 19 the audio
// type 1 to 7), then the payload from 17 + L to the end. Frames come from the camera, so every
// offset read is checked against the length. Pure; any thread.
#pragma once

#include <cstdint>

namespace camera {

struct AVAudioFramePayload {
    uint32_t dwOffset = 0;  // 17 + L
    uint32_t dwLength = 0;  // length - 17 - L, at least 1
    uint8_t byType = 0;     // 1 to 7
};

// True with the payload when the frame passes: at least 20 bytes (byte 19 is read), L above 1 and
// 17 + L below the length, so the payload lies inside the frame and is never empty.
bool ReadAVAudioFrame(const uint8_t* data, uint32_t length, AVAudioFramePayload* payload);

}  // namespace camera
