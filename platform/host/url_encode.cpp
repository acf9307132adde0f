#include "platform/host/url_encode.h"

#include <cstdint>

#include "platform/host/mv_string.h"

namespace Util::Encode {
namespace {

bool Unreserved(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_' || b == '~';
}

bool QueryValueSafe(uint8_t b) { return b == ':' || b == '@' || b == '/' || b == '?'; }

}  // namespace

std::wstring EncodeUrl(const std::wstring& value, bool utf8, bool strict) {
    std::string bytes;
    if (utf8) {
        bytes = Util::Convert::Utf8FromWS(value);
    } else {
        for (wchar_t c : value) bytes += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
    }
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (Unreserved(b) || (!strict && QueryValueSafe(b))) {
            out += static_cast<wchar_t>(b);
        } else {
            out += L'%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

}  // namespace Util::Encode
