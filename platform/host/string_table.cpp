/*
 * Keeps one map of names to texts for each module, behind a single mutex. Loading replaces a
 * module's whole map, and a lookup fills in the settings anew on each call, so a changed setting
 * shows without a reload.
 */
#include "platform/host/string_table.h"

#include <fstream>
#include <map>
#include <mutex>

#include "platform/base/settings.h"

namespace {
std::mutex g_mutex;
std::map<std::wstring, std::map<std::wstring, std::wstring>> g_tables;

// Each "${key|default}" replaced by the setting's value; an unclosed one stays as written.
std::wstring WithSettings(const std::wstring& text) {
    // "a${k|d}b" has `open` at 1 and `close` at 6, so `inner` is "k|d" and `at` becomes 7, leaving
    // "b" for the tail. The search goes on in `text`, not in `out`, so a "${" inside a setting's
    // value is not expanded.
    std::wstring out;
    size_t at = 0;
    for (size_t open = text.find(L"${"); open != std::wstring::npos; open = text.find(L"${", at)) {
        const size_t close = text.find(L'}', open);
        if (close == std::wstring::npos) break;
        const std::wstring inner = text.substr(open + 2, close - open - 2);
        const size_t bar = inner.find(L'|');
        const std::string key = Util::Convert::Utf8FromWS(inner.substr(0, bar));
        const std::string def = bar == std::wstring::npos ? "" : Util::Convert::Utf8FromWS(inner.substr(bar + 1));
        out += text.substr(at, open - at) + Util::Convert::Utf8ToWS(vx::Settings::Instance().GetString(key, def));
        at = close + 1;
    }
    return out + text.substr(at);
}
}  // namespace

namespace host {

bool LoadStringTable(const std::wstring& module, const std::string& path) {
    std::ifstream file(path);
    if (!file) return false;
    // Filled without the lock, which is then held only for the swap.
    std::map<std::wstring, std::wstring> table;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so "U=a?b=c" gives U the text "a?b=c". A repeated name keeps
        // its last text.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        table[Util::Convert::Utf8ToWS(line.substr(0, eq))] = Util::Convert::Utf8ToWS(line.substr(eq + 1));
    }
    std::lock_guard lock(g_mutex);
    g_tables[module] = std::move(table);
    return true;
}

}  // namespace host

CMVStringW MVLoadString(const wchar_t* name, const wchar_t* module) {
    if (!name || !module) return {};
    // Held through WithSettings as well, because `s` points into a map that a reload would
    // replace.
    std::lock_guard lock(g_mutex);
    auto t = g_tables.find(module);
    if (t == g_tables.end()) return {};
    auto s = t->second.find(name);
    return s == t->second.end() ? CMVStringW() : CMVStringW(WithSettings(s->second));
}
