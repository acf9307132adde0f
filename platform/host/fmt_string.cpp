/*
 * Fills templates from a map of names to finished text, in one left-to-right pass. Setting a name
 * again replaces its text. Inserted values are not scanned, so a "$" inside one stays literal.
 */
#include "platform/host/fmt_string.h"

#include <cwchar>

void CFmtString::PropertyDWord(const std::wstring& name, const wchar_t* format, uint32_t value) {
    wchar_t text[32] = {};
    std::swprintf(text, sizeof text / sizeof text[0], format, static_cast<unsigned long>(value));
    m_values[name] = text;
}

std::wstring CFmtString::DoFormat(const std::wstring& pattern) const {
    std::wstring out;
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t open = pattern.find(L'$', at);
        const size_t close = open == std::wstring::npos ? open : pattern.find(L'$', open + 1);
        if (close == std::wstring::npos) break;
        const auto it = m_values.find(pattern.substr(open + 1, close - open - 1));
        if (it == m_values.end()) {
            // Not a placeholder of ours: keep the first "$" and look again from the second.
            out.append(pattern, at, close - at);
            // The closing "$" may open the next name: in "$5 $Time$" the name "5 " is unknown, and
            // the search resumes at the "$" before "Time".
            at = close;
            continue;
        }
        out.append(pattern, at, open - at);
        out += it->second;
        at = close + 1;
    }
    out.append(pattern, at, std::wstring::npos);
    return out;
}
