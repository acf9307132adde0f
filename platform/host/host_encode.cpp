/*
 * Computes an MD5 digest into the caller's 16-byte buffer and spells digest bytes as text, two
 * digits per byte.
 */
#include "platform/host/host_encode.h"

#include <algorithm>
#include <span>

#include "platform/base/md5.h"

void Md5HashBuffer(const void* data, size_t length, uint8_t digest[16]) {
    const auto sum = vx::Md5(std::span(static_cast<const uint8_t*>(data), length));
    std::copy(sum.begin(), sum.end(), digest);
}

namespace Util::Encode {
std::wstring EncodeHash(const uint8_t* digest, size_t length) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first, so 0x0A becomes "0a" and keeps its leading zero.
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0xF];
    }
    return text;
}
}  // namespace Util::Encode
