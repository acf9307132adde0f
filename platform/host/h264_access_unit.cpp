#include "platform/host/h264_access_unit.h"

namespace host {
namespace {
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kIdrSlice = 5;
}  // namespace

bool IsIdrAccessUnit(const uint8_t* data, size_t len) {
    if (!data) return false;
    // Every NAL unit follows a 00 00 01, which also ends a four-byte start code.
    for (size_t i = 0; i + 3 < len; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if ((data[i + 3] & kNalTypeMask) == kIdrSlice) return true;
            i += 2;
        }
    }
    return false;
}

}  // namespace host
