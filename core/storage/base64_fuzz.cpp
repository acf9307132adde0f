// Decodes arbitrary text as Base64 into an exact and a short output; what decodes must encode
// back to text that decodes to the same bytes.
#include <cstdlib>
#include <vector>

#include "core/storage/base64.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const auto len = static_cast<uint32_t>(size);
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<uint8_t> out(len + 1);
    uint32_t capacity = len + 1;
    if (Base64Decode(text, len, out.data(), &capacity) != 0) return 0;
    if (capacity > len) std::abort();
    uint32_t shortCapacity = len;
    if (Base64Decode(text, len, out.data(), &shortCapacity) == 0) std::abort();  // needs length + 1

    std::vector<char> encoded(4 * ((capacity + 2) / 3) + 1);
    uint32_t encodedLen = static_cast<uint32_t>(encoded.size());
    if (Base64Encode(out.data(), capacity, encoded.data(), &encodedLen) != 0) std::abort();
    std::vector<uint8_t> back(encodedLen + 1);
    uint32_t backLen = encodedLen + 1;
    if (Base64Decode(encoded.data(), encodedLen, back.data(), &backLen) != 0 || backLen != capacity ||
        !std::equal(back.begin(), back.begin() + backLen, out.begin())) {
        std::abort();
    }
    return 0;
}
