// Built-in values of the system that a deployment may override (server address and port, client
// identifier, initial keys, file locations, ...). Each caller passes the built-in value as the
// default; the store holds only overrides. The file named by the environment variable
// NEX_SETTINGS is loaded on first use. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/buffer.h"

namespace vx {

class Settings {
public:
    // The process-wide store; never destroyed.
    static Settings& Instance();

    // Merges `key=value` lines (blanks around both trimmed, '#' starts a comment line) into the
    // store. False, with a log line, when the file cannot be read; malformed lines are logged and
    // skipped.
    bool Load(const std::string& path);

    std::string GetString(const std::string& key, const std::string& def) const;
    // Decimal, or hexadecimal with a 0x prefix; an unparsable value gives `def` and a log line.
    int64_t GetInt(const std::string& key, int64_t def) const;
    // Hexadecimal digits, two a byte; an unparsable value gives `def` and a log line.
    CBIBuffer GetHex(const std::string& key, const CBIBuffer& def) const;

    void Set(const std::string& key, const std::string& value);
    void Clear();

private:
    Settings() = default;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

}  // namespace vx
