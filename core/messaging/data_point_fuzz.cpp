// Feeds arbitrary bytes to the data-point decoder (both passes) and encodes what it read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/messaging/data_point.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDecodedDataPoints decoded;
    if (!decoded.Decode(data, static_cast<uint32_t>(size)) || decoded.Count() == 0) return 0;
    std::string out;
    const std::string& api = decoded.ApiName();
    EncodeDataPoints(reinterpret_cast<const uint8_t*>(api.data()), static_cast<uint32_t>(api.size()),
                     decoded.Points(), decoded.Count(), &out);
    return 0;
}
