/*
 * Scans for the first sync word with a whole header's bytes left and copies out the frame whose
 * length that header gives.
 */
#include "camera/adts_frame.h"

#include <cstring>

namespace camera {

int ExtractAdtsFrame(const uint8_t* data, size_t length, uint8_t* frame, size_t* frameLength) {
    constexpr size_t kHeaderBytes = 7;
    if (!data || !frame || !frameLength) return -1;
    for (size_t at = 0; at + kHeaderBytes <= length; ++at) {
        if (data[at] != 0xFF || (data[at + 1] & 0xF0) != 0xF0) continue;
        const size_t size = (static_cast<size_t>(data[at + 3] & 0x03) << 11) | (static_cast<size_t>(data[at + 4]) << 3) |
                            (data[at + 5] >> 5);
        // A frame that does not fit ends the search; later sync words are not tried. `at` is below
        // `length`, so the subtraction cannot wrap.
        if (size > length - at || size > kAdtsFrameBufferBytes) return -1;
        std::memcpy(frame, data + at, size);
        *frameLength = size;
        return 0;
    }
    return -1;
}

}  // namespace camera
