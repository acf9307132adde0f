// The eight pixel transforms through which decoded video frames (32-bit pixels, rows top to bottom)
// reach textures and snapshots, and the orientation that picks one: quarter turns clockwise, with the
// local picture mirrored. Frames come from the engine, so sizes and lengths are checked. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

// 0 copy, 1 rotate 90° clockwise, 2 rotate 180°, 3 rotate 90° counter-clockwise, 4 vertical flip,
// 5 transpose, 6 horizontal mirror, 7 anti-transpose. Odd transforms exchange width and height.
inline constexpr uint32_t kVideoTransforms = 8;
inline constexpr uint32_t kMaxVideoSide = 8192;

struct VideoOrientation {
    bool bMirror = false;
    uint32_t dwRotation = 0;  // 0 to 3
    uint32_t Transform() const { return (bMirror ? 4 : 0) + dwRotation; }
};

// The local picture (device 0, source 0) is mirrored, and its even turns become the other even turn.
VideoOrientation OrientFrame(uint64_t din, uint32_t source, uint8_t rotation);

// Writes the w × h frame `in` through `transform` into `out`. False, writing nothing, unless
// 1 ≤ w, h ≤ kMaxVideoSide, the transform is one of the eight and both lengths are exactly w × h × 4.
bool TransformPixels(uint32_t transform, const uint8_t* in, size_t inLength, uint32_t w, uint32_t h, uint8_t* out,
                     size_t outLength);

}  // namespace camera
