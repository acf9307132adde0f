// The registry stand-in: a tree of keys, each with an optional default value and named text
// values, kept in one file under the host's data folder (saved through a temporary file after
// every change). Key paths are "\"-separated ("HKCR\CLSID\{...}"). `Dump` is also the file form:
// one line per key or value, sorted, so tests compare whole registries as text.
// Thread-safe: every operation takes the store's lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace com {

class Registry {
public:
    // Loads `filePath` when it exists (an unreadable file reads as empty and is moved aside).
    explicit Registry(std::string filePath);

    // Each write creates the key's missing parents; false when the file cannot be written.
    bool CreateKey(const std::string& path);
    // `name` empty is the key's default value.
    bool SetValue(const std::string& path, const std::string& name, const std::string& value);
    // Removes the key with everything under it; true when nothing of it is left.
    bool DeleteKey(const std::string& path);

    std::string Dump() const;

private:
    struct Key {
        std::optional<std::string> defaultValue;
        std::map<std::string, std::string> values;
    };
    void CreateParentsLocked(const std::string& path);
    std::string DumpLocked() const;
    bool SaveLocked() const;

    const std::string m_strPath;
    mutable std::mutex m_mutex;
    std::map<std::string, Key> m_keys;
};

// The registry of the running host, null until the host opens it.
Registry* GetRegistry();
// Opens "<dataFolder>/registry.txt" as the host's registry; an empty folder closes it. The host
// opens it once at start-up, before the plug-in can register, and closes it only at the end.
void OpenRegistry(const std::string& dataFolder);

}  // namespace com
