/*
 * Cuts a semicolon-separated answer into entries, tests each against a strict host[:port] form and
 * fills a URL template with those that pass. The test works on characters, lengths and ranges
 * alone and looks nothing up.
 */
#include "webbridge/printer_address_list.h"

#include <algorithm>

#include "platform/host/fmt_string.h"
#include "plugin/plugin_log.h"

namespace webbridge {
namespace {

constexpr const wchar_t* kTag = L"CFindHpPrint";
constexpr size_t kMaxHostLength = 253;

bool IsNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

bool IsV6Char(wchar_t c) {
    return (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || (c >= L'0' && c <= L'9') || c == L':' || c == L'.';
}

bool IsPort(std::wstring_view text) {
    // The length is limited before the conversion, so stoul sees at most 99999 and cannot throw.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](wchar_t c) {
            return c >= L'0' && c <= L'9';
        })) {
        return false;
    }
    const unsigned long port = std::stoul(std::wstring(text));
    return port >= 1 && port <= 65535;
}

}  // namespace

bool IsPrinterHostAddress(std::wstring_view address) {
    std::wstring_view host = address;
    std::wstring_view port;
    bool portGiven = false;
    if (!address.empty() && address.front() == L'[') {
        // Brackets are handled first because the literal itself holds colons: "[::1]:631" gives
        // the host "::1" and the port "631".
        const size_t close = address.find(L']');
        if (close == std::wstring_view::npos) return false;
        host = address.substr(1, close - 1);
        const std::wstring_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != L':') return false;
            port = rest.substr(1);
            portGiven = true;
        }
        if (host.empty() || host.find(L':') == std::wstring_view::npos ||
            !std::all_of(host.begin(), host.end(), IsV6Char)) {
            return false;
        }
    } else {
        // The first colon splits, so "h:1:2" leaves the port "1:2", which IsPort refuses.
        const size_t colon = address.find(L':');
        if (colon != std::wstring_view::npos) {
            host = address.substr(0, colon);
            port = address.substr(colon + 1);
            portGiven = true;
        }
        if (host.empty() || host.size() > kMaxHostLength || host.front() == L'.' || host.front() == L'-' ||
            !std::all_of(host.begin(), host.end(), IsNameChar)) {
            return false;
        }
    }
    return !portGiven || IsPort(port);
}

std::vector<CMVStringW> ParsePrinterAddresses(std::string_view utf8, const wchar_t* urlTemplate) {
    std::vector<CMVStringW> urls;
    std::wstring text = Util::Convert::Utf8ToWS(std::string(utf8));
    for (size_t end = text.find(L';'); end != std::wstring::npos && end > 0; end = text.find(L';')) {
        const std::wstring address = text.substr(0, end);
        // The entry is removed before it is tested; otherwise the continue below would meet the
        // same entry forever.
        text.erase(0, end + 1);
        if (!IsPrinterHostAddress(address)) {
            NEX_LOG(2, kTag, L"CFindHpPrint skips the address \"%ls\": not host[:port]", address.c_str());
            continue;
        }
        CFmtString fmt;
        fmt.PropertyStr(L"LOCALHOST", address.c_str());
        CMVStringW url = fmt.DoFormat(urlTemplate ? urlTemplate : L"");
        // A linear search keeps the URLs in the order they first appeared.
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
    }
    return urls;
}

}  // namespace webbridge
