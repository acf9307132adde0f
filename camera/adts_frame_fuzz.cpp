// Looks for an ADTS frame in arbitrary bytes; a frame found lies inside the data and the buffer.
#include <cstdlib>
#include <cstring>

#include "camera/adts_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t frame[camera::kAdtsFrameBufferBytes];
    size_t length = 0;
    if (camera::ExtractAdtsFrame(data, size, frame, &length) == 0) {
        if (length > size || length > sizeof frame) std::abort();
        if (length && !memmem(data, size, frame, length)) std::abort();
    }
    return 0;
}
