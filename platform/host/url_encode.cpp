/*
 * Turns wide text into UTF-8 and encodes it byte by byte, so one character can become several
 * "%XX" groups.
 */
#include "platform/host/url_encode.h"

#include <cctype>

#include "platform/host/mv_string.h"

namespace Util::Encode {
std::wstring EncodeUrl(const std::wstring& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    // Unsigned, because std::isalnum is undefined for negative values and c >> 4 indexes kHex:
    // 0xC3 gives "%C3".
    for (const unsigned char c : Util::Convert::Utf8FromWS(text)) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return out;
}
}  // namespace Util::Encode
