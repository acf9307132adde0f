/*
 * Keeps overrides as text in one locked map and converts them to numbers or bytes when they are
 * read. Load parses a whole file into a map of its own and then merges it under the mutex. GetInt
 * and GetHex fetch a copy through GetString, so they parse and log with the lock released. Both
 * treat an empty value like a missing one, while GetString returns it as it is.
 */
#include "platform/base/settings.h"

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "platform/base/log.h"

namespace vx {
namespace {

constexpr const char* kTag = "base.settings";

// A carriage return counts as blank, so files with CRLF line ends load the same as others.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Settings& Settings::Instance() {
    // The static's initialiser runs once, and threads that arrive meanwhile wait for it, so no
    // caller sees the store before the file is loaded.
    static Settings* instance = [] {
        auto* s = new Settings;
        if (const char* path = std::getenv("NEX_SETTINGS"); path && *path) s->Load(path);
        return s;
    }();
    return *instance;
}

bool Settings::Load(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot read settings file %s", path.c_str());
        return false;
    }
    // Filled without the lock, so file reading does not hold up readers, and they see the file's
    // keys appear together.
    std::map<std::string, std::string> read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // A line without '=' gets an empty key and so shares the rejection of a line such as "=x".
        std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
        if (key.empty()) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%s:%d: not a key=value line, skipped", path.c_str(),
                     number);
            continue;
        }
        // The first '=' splits the line and later ones belong to the value. A key repeated in the
        // file keeps its last value.
        read[std::move(key)] = Trim(line.substr(eq + 1));
    }
    std::lock_guard lock(m_mutex);
    for (auto& [key, value] : read) m_values[key] = std::move(value);
    return true;
}

std::string Settings::GetString(const std::string& key, const std::string& def) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(key);
    return it == m_values.end() ? def : it->second;
}

int64_t Settings::GetInt(const std::string& key, int64_t def) const {
    const std::string text = GetString(key, {});
    if (text.empty()) return def;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal, stops at the 'x'
    // and gives the default.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // Checking the end rejects trailing text such as "12abc", and the error code covers numbers
    // outside the 64-bit range.
    if (ec != std::errc() || end != last) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "setting %s is not an integer, using the default",
                 key.c_str());
        return def;
    }
    return value;
}

CBIBuffer Settings::GetHex(const std::string& key, const CBIBuffer& def) const {
    const std::string text = GetString(key, {});
    if (text.empty()) return def;
    CBIBuffer out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.Append(static_cast<uint8_t>(hi << 4 | lo));
    }
    // Catches a bad digit and an odd length alike: "abc" yields one byte, and 2 is not 3.
    if (out.GetSize() * 2 != text.size()) {
        // Keys live here: name the setting, never its value.
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "setting %s is not hexadecimal, using the default",
                 key.c_str());
        return def;
    }
    return out;
}

void Settings::Set(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
}

void Settings::Clear() {
    std::lock_guard lock(m_mutex);
    m_values.clear();
}

}  // namespace vx
