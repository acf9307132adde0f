// The video renderer's sizes: the display size that fills an element's box with the picture, the
// picture's place centred in the box, and the decode size the renderer answers when the engine asks,
// snapped to 16:9, 4:3 or a square. Pure; any thread.
#pragma once

#include <cstdint>

#include "platform/host/host_av_interfaces.h"
#include "platform/host/ui/ui_interfaces.h"

namespace camera {

// The picture scaled to cover the box, the side it overhangs rounded up to even.
AVVideoSize FillSize(AVVideoSize box, AVVideoSize picture);
// The display size centred on `rect`; what overhangs lies outside it (halves round down).
RDRect CentredRect(const RDRect& rect, AVVideoSize display);
// Widened to the nearest of 16:9 and 4:3 that it is wider than, else made square.
AVVideoSize SnapVideoSize(AVVideoSize size);
// The answer to an offered decode size for a box; a rotation with bit 0 set turns the box.
AVVideoSize NegotiateVideoSize(AVVideoSize offered, uint32_t rotation, AVVideoSize box);

}  // namespace camera
