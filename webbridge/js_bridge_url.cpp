/*
 * Recognises bridge addresses and takes them apart, without shared state. ParseJsBridgeUrl does
 * not look at the scheme, so a caller tests with IsJsBridgeUrl first; WToI reads the callback id.
 */
#include "webbridge/js_bridge_url.h"

#include <cwctype>
#include <limits>
#include <string>

#include "platform/host/url_decode.h"

namespace webbridge {

bool IsJsBridgeUrl(const CMVStringW& url) {
    const size_t sep = url.str().find(L"://");
    if (sep == std::wstring::npos) return false;
    static constexpr wchar_t kScheme[] = L"jsbridge";
    // The array size counts the terminator. Equal lengths also keep the loop's index inside both
    // texts.
    if (sep != std::size(kScheme) - 1) return false;
    for (size_t i = 0; i < sep; ++i) {
        const wchar_t c = url.str()[i];
        // ASCII folding only: no locale may make another letter equal.
        const wchar_t lower = c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
        if (lower != kScheme[i]) return false;
    }
    return true;
}

bool ParseJsBridgeUrl(const CMVStringW& url, CMVStringW& host, CMVStringW& method, int32_t& callbackId, JsArgs& args) {
    const std::wstring& text = url.str();
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (size_t slash = text.find(L'/'); slash != std::wstring::npos; slash = text.find(L'/', start)) {
        pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    if (pieces.size() < 6) return false;
    host = pieces[2];
    method = pieces[3];
    callbackId = WToI(pieces[4]);
    args.clear();
    // Decoding follows the split, so an encoded slash (%2F) stays inside its argument.
    for (size_t i = 5; i < pieces.size(); ++i) args.emplace_back(Util::Encode::DecodeUrl(pieces[i], true));
    return true;
}

int32_t WToI(const std::wstring& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int64_t value = 0;
    // 2147483648, the magnitude of the lowest 32-bit value. Clamping at every digit keeps the
    // 64-bit product from overflowing however long the text is.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = std::min(value * 10 + (text[i] - L'0'), kLimit);
    }
    if (negative) return static_cast<int32_t>(-value);
    // The positive range ends one lower than the negative, so the limit itself becomes 2147483647.
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace webbridge
