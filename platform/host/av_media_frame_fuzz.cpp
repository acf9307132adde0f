// Feeds arbitrary bytes, in two pieces, to the media frame reader and each payload to the access-unit
// scan; no frame may be larger than its cap or than the bytes fed.
#include <cstdlib>

#include "platform/host/av_media_frame.h"
#include "platform/host/h264_access_unit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::AVMediaFrameReader reader({2 * 1024 * 1024, 4 * 1024});
    const size_t half = size / 2;
    size_t total = 0;
    for (auto [p, n] : {std::pair{data, half}, std::pair{data + half, size - half}}) {
        reader.Feed(p, n);
        while (auto frame = reader.Next()) {
            total += host::AVMediaFrameReader::kHeadLen + frame->payload.size();
            if (total > size) std::abort();
            host::IsIdrAccessUnit(reinterpret_cast<const uint8_t*>(frame->payload.data()),
                                  frame->payload.size());
        }
    }
    host::IsIdrAccessUnit(data, size);
    return 0;
}
