/*
 * Makes the BSTR that a CMVStringW hands out and converts text between UTF-8, wide strings and
 * UTF-16LE bytes. The decoder replaces malformed input instead of failing, the encoder does the
 * same for invalid wide values, and the remaining conversions are built on these two.
 */
#include "platform/host/mv_string.h"

#include "platform/base/buffer.h"

BSTR CMVStringW::GetBSTR() const {
    // Made on the first call and kept, so later calls return the same pointer until Set or the
    // destructor frees it.
    if (!m_bstr) m_bstr = SysAllocStringLen(m_str.data(), static_cast<uint32_t>(m_str.size()));
    return m_bstr;
}

namespace Util::Convert {

std::wstring Utf8ToWS(const std::string& utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a character.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        uint32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[extra < 0 ? 0 : extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // Skips only one byte, so valid text after a broken sequence survives: E2 82 41 gives
        // U+FFFD twice, then "A".
        if (!ok) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string Utf8FromWS(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        auto cp = static_cast<uint32_t>(w);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        vx::AppendUtf8(cp, out);
    }
    return out;
}

std::string ToUtf16LE(const std::wstring& wide) {
    const std::u16string units = vx::Utf8ToUtf16(Utf8FromWS(wide));
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first: 0x20AC becomes AC, then 20.
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::wstring AnsiToUnicode(const std::string& ansi) { return Utf8ToWS(ansi); }
std::string UnicodeToAnsi(const std::wstring& wide) { return Utf8FromWS(wide); }

}  // namespace Util::Convert
