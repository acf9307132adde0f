#include "platform/host/url_decode.h"

#include <cstdint>
#include <string>

namespace Util::Encode {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Appends the UTF-8 bytes as characters. Each maximal invalid part (a stray continuation byte, a
// lead byte whose sequence breaks off, an overlong form, a surrogate, a value past U+10FFFF) gives
// one U+FFFD and decoding goes on after it.
void AppendUtf8(const std::string& bytes, std::wstring& out) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        size_t need = 0;
        uint32_t cp = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (size_t k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) break;
            const auto c = static_cast<uint8_t>(bytes[j]);
            if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j - i - 1 == need) {
            out += static_cast<wchar_t>(cp);
        } else {
            out += kReplacement;
        }
        i = j;
    }
}

}  // namespace

std::wstring DecodeUrl(const std::wstring& value, bool utf8) {
    std::wstring out;
    out.reserve(value.size());
    std::string bytes;  // a run of decoded bytes, read together so sequences may span escapes
    auto flush = [&] {
        if (utf8) {
            AppendUtf8(bytes, out);
        } else {
            for (char b : bytes) out += static_cast<wchar_t>(static_cast<uint8_t>(b));
        }
        bytes.clear();
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const bool escape = value[i] == L'%' && i + 2 < value.size();
        const int high = escape ? HexValue(value[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(value[i + 2]) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        flush();
        out += value[i];
    }
    flush();
    return out;
}

}  // namespace Util::Encode
