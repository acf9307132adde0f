/*
 * Reduces a URL to its origin and keeps the set of origins that may call native code. AllowUrl
 * normalises through OriginOf before storing, while AllowOrigin and Allows take text as it is, so
 * callers must pass it in OriginOf's form. An empty origin is neither stored nor allowed.
 */
#include "webbridge/bridge_origins.h"

namespace webbridge {
namespace {

std::wstring LowerAscii(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

}  // namespace

std::wstring OriginOf(const std::wstring& url) {
    const size_t sep = url.find(L"://");
    if (sep == std::wstring::npos || sep == 0) return L"";
    const std::wstring scheme = LowerAscii(url.substr(0, sep));
    const size_t start = sep + 3;
    // Without a path, query or fragment the search gives npos, and substr clamps the huge count to
    // the end of the text.
    std::wstring authority = url.substr(start, url.find_first_of(L"/?#", start) - start);
    if (const size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    authority = LowerAscii(authority);
    const size_t colon = authority.rfind(L':');
    // A colon inside brackets belongs to an IPv6 address, not to a port.
    if (colon != std::wstring::npos && authority.find(L']', colon) == std::wstring::npos) {
        const std::wstring port = authority.substr(colon + 1);
        if (port.empty() || (scheme == L"http" && port == L"80") || (scheme == L"https" && port == L"443")) {
            authority.erase(colon);
        }
    }
    if (authority.empty()) return L"";
    return scheme + L"://" + authority;
}

void BridgeOrigins::AllowUrl(const std::wstring& url) { AllowOrigin(OriginOf(url)); }

void BridgeOrigins::AllowOrigin(const std::wstring& origin) {
    if (!origin.empty()) m_origins.insert(origin);
}

bool BridgeOrigins::Allows(const std::wstring& origin) const { return !origin.empty() && m_origins.count(origin); }

}  // namespace webbridge
