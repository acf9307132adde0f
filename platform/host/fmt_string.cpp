#include "platform/host/fmt_string.h"

#include <algorithm>
#include <cwchar>

void CFmtString::PropertyStr(const wchar_t* name, const wchar_t* value) {
    if (name && *name) m_properties[name] = value ? value : L"";
}

void CFmtString::PropertyDWord(const wchar_t* name, const wchar_t* format, uint32_t value) {
    wchar_t text[64] = {};
    std::swprintf(text, 64, format ? format : L"%lu", static_cast<unsigned long>(value));
    PropertyStr(name, text);
}

CMVStringW CFmtString::DoFormat(const wchar_t* pattern) const {
    const std::wstring in = pattern ? pattern : L"";
    std::wstring out;
    size_t at = 0;
    while (at < in.size()) {
        const size_t open = in.find(L'$', at);
        const size_t close = open == std::wstring::npos ? open : in.find(L'$', open + 1);
        if (close == std::wstring::npos) break;
        const auto it = m_properties.find(in.substr(open + 1, close - open - 1));
        if (it == m_properties.end()) {
            // Not a placeholder of ours: its closing '$' may open the next one.
            out.append(in, at, close - at);
            at = close;
            continue;
        }
        out.append(in, at, open - at);
        out += it->second;
        at = close + 1;
    }
    out.append(in, std::min(at, in.size()), std::wstring::npos);
    return out;
}
