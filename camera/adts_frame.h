// Finding one AAC frame in ADTS data: the first place where a sync word (0xFF, then a byte with its
// four high bits set) starts with at least 7 bytes left, and the frame's 13-bit length (header
// included) from its header. Bounds-checked; pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

inline constexpr size_t kAdtsFrameBufferBytes = 2048;

// Copies the first frame into `frame` (kAdtsFrameBufferBytes long) and gives its length: 0, or -1
// when an argument is missing, no frame starts in the data, fewer bytes remain than the frame's
// length, or the frame is longer than the buffer.
int ExtractAdtsFrame(const uint8_t* data, size_t length, uint8_t* frame, size_t* frameLength);

}  // namespace camera
