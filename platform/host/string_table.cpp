#include "platform/host/string_table.h"

#include <fstream>
#include <map>
#include <mutex>

namespace {
std::mutex g_mutex;
std::map<std::wstring, std::map<std::wstring, std::wstring>> g_tables;
}  // namespace

namespace host {

bool LoadStringTable(const std::wstring& module, const std::string& path) {
    std::ifstream file(path);
    if (!file) return false;
    std::map<std::wstring, std::wstring> table;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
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
    std::lock_guard lock(g_mutex);
    auto t = g_tables.find(module);
    if (t == g_tables.end()) return {};
    auto s = t->second.find(name);
    return s == t->second.end() ? CMVStringW() : CMVStringW(s->second);
}
