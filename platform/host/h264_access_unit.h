// Reading an H.264 access unit in Annex B form (start codes 00 00 01 or 00 00 00 01): whether it
// carries an IDR slice (NAL unit type 5), which makes it a key unit. Bounds-checked; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

bool IsIdrAccessUnit(const uint8_t* data, size_t len);

}  // namespace host
