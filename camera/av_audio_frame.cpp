/*
 * Refuses a frame at the first test it fails and writes the payload only after the last one, so a
 * refusal leaves the caller's struct as it was.
 */
#include "camera/av_audio_frame.h"

namespace camera {

namespace {
constexpr uint32_t kHeadBytes = 17;
constexpr uint32_t kTypeAt = 19;
constexpr uint8_t kLastType = 7;
}  // namespace

bool ReadAVAudioFrame(const uint8_t* data, uint32_t length, AVAudioFramePayload* payload) {
    if (!data || !payload || length <= kTypeAt) return false;
    const uint32_t extension = data[kHeadBytes];
    if (data[3] != 1 || extension <= 1 || data[18] != 1) return false;
    const uint8_t type = data[kTypeAt];
    if (type < 1 || type > kLastType) return false;
    // For 64 bytes, L = 46 still leaves one payload byte.
    if (kHeadBytes + extension >= length) return false;
    payload->dwOffset = kHeadBytes + extension;
    payload->dwLength = length - payload->dwOffset;
    payload->byType = type;
    return true;
}

}  // namespace camera
