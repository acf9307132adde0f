/*
 * Finds the frame boundaries in stored AMR-NB bytes; the duration is the walk's count times 20 ms,
 * so both agree on what a frame is.
 */
#include "platform/host/amr_nb_frames.h"

namespace host {

std::optional<size_t> AmrFrameSize(uint8_t header) {
    // 3GPP TS 26.101 storage sizes with the header byte: modes 4.75 to 12.2 kbit/s, then SID.
    static constexpr uint8_t kSizes[] = {13, 14, 16, 18, 20, 21, 27, 32, 6};
    // For 0x3C this is 7, hence 32 bytes; the quality bit and the padding are masked off.
    const uint8_t type = (header >> 3) & 0x0F;
    if (type < sizeof kSizes) return kSizes[type];
    if (type == 15) return 1;  // NO_DATA
    return std::nullopt;
}

size_t WalkAmrFrames(const uint8_t* data, size_t length,
                     const std::function<bool(size_t offset, size_t size)>& frame) {
    if (!data) return 0;
    size_t count = 0;
    for (size_t offset = 0; offset < length;) {
        const std::optional<size_t> size = AmrFrameSize(data[offset]);
        if (!size) break;
        // Counted before the call, so the frame that answers false is included.
        ++count;
        if (frame && !frame(offset, *size)) break;
        offset += *size;
    }
    return count;
}

uint32_t AmrDurationMs(const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(WalkAmrFrames(data, length)) * kAmrFrameMs;
}

}  // namespace host
