/*
 * Picks a transform for a frame and moves its pixels through it. OrientFrame turns device, source
 * and rotation into a mirror flag and a turn; their combined number selects a row of base and
 * steps in TransformPixels. The checks there come before the first write, and the steps rely on
 * them: with exact lengths, each computed offset lies inside both buffers.
 */
#include "camera/video_transform.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace camera {

VideoOrientation OrientFrame(uint64_t din, uint32_t source, uint8_t rotation) {
    VideoOrientation o;
    o.dwRotation = rotation & 3u;
    if (din == 0 && source == 0) {
        // An unturned local frame gets turn 2 and so transform 6, the horizontal mirror; rotation
        // 2 gets turn 0 and transform 4.
        o.bMirror = true;
        if (o.dwRotation % 2 == 0) o.dwRotation = (o.dwRotation + 2) % 4;
    }
    return o;
}

bool TransformPixels(uint32_t transform, const uint8_t* in, size_t inLength, uint32_t w, uint32_t h, uint8_t* out,
                     size_t outLength) {
    if (!in || !out || transform >= kVideoTransforms) return false;
    if (w < 1 || h < 1 || w > kMaxVideoSide || h > kMaxVideoSide) return false;
    // Widened before multiplying; the largest frame, 8192 × 8192, takes 268435456 bytes.
    const size_t bytes = size_t{w} * h * 4;
    if (inLength != bytes || outLength != bytes) return false;
    if (transform == 0) {
        std::memcpy(out, in, bytes);
        return true;
    }
    // Each transform places pixel (x, y) at base + x·dx + y·dy of the output, in pixels.
    const auto W = static_cast<ptrdiff_t>(w), H = static_cast<ptrdiff_t>(h);
    struct Step {
        ptrdiff_t base, dx, dy;
    };
    // Transform 1 on a 3 × 2 frame has base 1, dx 2 and dy -1, so the pixel at x 2, y 1 lands at 1
    // + 4 - 1 = 4.
    const Step steps[kVideoTransforms] = {
        {0, 1, W},  {H - 1, H, -1},   {(H - 1) * W + W - 1, -1, -W}, {(W - 1) * H, -H, 1},
        {(H - 1) * W, 1, -W}, {0, H, 1}, {W - 1, -1, W},               {(W - 1) * H + H - 1, -H, -1},
    };
    const Step& step = steps[transform];
    if (step.dx == 1) {
        for (ptrdiff_t y = 0; y < H; ++y)  // rows stay whole
            std::memcpy(out + (step.base + y * step.dy) * 4, in + y * W * 4, size_t{w} * 4);
        return true;
    }
    // A turn writes across the output's rows: in tiles, so that those rows stay in the cache.
    const ptrdiff_t kTile = transform % 2 == 1 ? 32 : std::max(W, H);
    // Transforms 2 and 6 keep each row in one row, only reversed, so they run as a single tile.
    for (ptrdiff_t ty = 0; ty < H; ty += kTile) {
        for (ptrdiff_t tx = 0; tx < W; tx += kTile) {
            const ptrdiff_t yEnd = std::min(H, ty + kTile), xEnd = std::min(W, tx + kTile);
            for (ptrdiff_t y = ty; y < yEnd; ++y) {
                const uint8_t* from = in + y * W * 4;
                uint8_t* to = out + (step.base + y * step.dy) * 4;
                for (ptrdiff_t x = tx; x < xEnd; ++x) std::memcpy(to + x * step.dx * 4, from + x * 4, 4);
            }
        }
    }
    return true;
}

}  // namespace camera
