/*
 * Works out display and decode sizes in whole numbers. NegotiateVideoSize fits the offer to the
 * box, through FillSize unless the box is turned, and hands the result to SnapVideoSize, where
 * Widen rounds up to whole units of the chosen ratio. Products are taken in 64 bits, since two
 * 32-bit sides multiplied can overflow 32.
 */
#include "camera/av_render_geometry.h"

#include <algorithm>
#include <numeric>

namespace camera {
namespace {

uint64_t UpToEven(uint64_t v) { return v + (v & 1); }
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }
// Plain division cuts towards zero, so negatives are handled apart: -3 gives -2, not -1.
int32_t FloorHalf(int64_t v) { return static_cast<int32_t>(v >= 0 ? v / 2 : -((-v + 1) / 2)); }

AVVideoSize Widen(AVVideoSize s, uint32_t a, uint32_t b) {
    const uint32_t g = std::gcd(a, b);
    a /= g;
    b /= g;
    const uint64_t w = s.dwWidth, h = s.dwHeight;
    // Takes the side that needs more ratio units, so neither side shrinks: 1921x1080 needs 121
    // units of 16 and becomes 1936x1089.
    const uint64_t k = w * b < h * a ? CeilDiv(h, b) : CeilDiv(w, a);
    return {static_cast<uint32_t>(k * a), static_cast<uint32_t>(k * b)};
}

}  // namespace

AVVideoSize FillSize(AVVideoSize box, AVVideoSize picture) {
    const uint64_t W = box.dwWidth, H = box.dwHeight, w = picture.dwWidth, h = picture.dwHeight;
    if (w == 0 || h == 0 || W * h == H * w) return box;
    if (W * h < H * w) return {static_cast<uint32_t>(UpToEven(CeilDiv(H * w, h))), box.dwHeight};
    return {box.dwWidth, static_cast<uint32_t>(UpToEven(CeilDiv(W * h, w)))};
}

RDRect CentredRect(const RDRect& rect, AVVideoSize display) {
    const int64_t dw = display.dwWidth, dh = display.dwHeight;
    RDRect out;
    out.x = rect.x - FloorHalf(dw - rect.cx);
    out.y = rect.y - FloorHalf(dh - rect.cy);
    out.cx = static_cast<int32_t>(dw);
    out.cy = static_cast<int32_t>(dh);
    return out;
}

AVVideoSize SnapVideoSize(AVVideoSize size) {
    const uint64_t w = size.dwWidth, h = size.dwHeight;
    // Ratios above 14:9 go wide, the rest above 8:7 go to 4:3; 0x0 meets neither test and stays
    // 0x0.
    if (9 * w > 14 * h) return Widen(size, 16, 9);
    if (14 * w > 16 * h) return Widen(size, 4, 3);
    const uint32_t side = std::max(size.dwWidth, size.dwHeight);
    return {side, side};
}

AVVideoSize NegotiateVideoSize(AVVideoSize offered, uint32_t rotation, AVVideoSize box) {
    const bool valid = offered.dwWidth > 0 && offered.dwHeight > 0;
    AVVideoSize result;
    if (valid && (rotation & 1) && box.dwWidth != box.dwHeight) {
        result = {box.dwHeight,
                  static_cast<uint32_t>(uint64_t{offered.dwHeight} * box.dwHeight / offered.dwWidth)};
    } else if (valid) {
        result = FillSize(box, offered);
    } else {
        result = {std::max(box.dwWidth, box.dwHeight), std::min(box.dwWidth, box.dwHeight)};
    }
    return SnapVideoSize(result);
}

}  // namespace camera
