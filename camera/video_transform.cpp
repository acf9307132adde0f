#include "camera/video_transform.h"

#include <cstring>

namespace camera {

VideoOrientation OrientFrame(uint64_t din, uint32_t source, uint8_t rotation) {
    VideoOrientation o;
    o.dwRotation = rotation & 3u;
    if (din == 0 && source == 0) {
        o.bMirror = true;
        if (o.dwRotation % 2 == 0) o.dwRotation = (o.dwRotation + 2) % 4;
    }
    return o;
}

bool TransformPixels(uint32_t transform, const uint8_t* in, size_t inLength, uint32_t w, uint32_t h, uint8_t* out,
                     size_t outLength) {
    if (!in || !out || transform >= kVideoTransforms) return false;
    if (w < 1 || h < 1 || w > kMaxVideoSide || h > kMaxVideoSide) return false;
    const size_t bytes = size_t{w} * h * 4;
    if (inLength != bytes || outLength != bytes) return false;
    if (transform == 0) {
        std::memcpy(out, in, bytes);
        return true;
    }
    const bool exchanged = transform % 2 == 1;
    const size_t outWidth = exchanged ? h : w;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            size_t row = 0, column = 0;
            switch (transform) {
                case 1: row = x, column = h - 1 - y; break;
                case 2: row = h - 1 - y, column = w - 1 - x; break;
                case 3: row = w - 1 - x, column = y; break;
                case 4: row = h - 1 - y, column = x; break;
                case 5: row = x, column = y; break;
                case 6: row = y, column = w - 1 - x; break;
                default: row = w - 1 - x, column = h - 1 - y; break;
            }
            std::memcpy(out + (row * outWidth + column) * 4, in + (size_t{y} * w + x) * 4, 4);
        }
    }
    return true;
}

}  // namespace camera
