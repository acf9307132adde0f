/*
 * Keeps the key tree in a sorted map from full path to values and mirrors it to one text file.
 * Each public change takes the lock, edits the map and rewrites the file from DumpLocked; the
 * constructor reads the same form back through ParseLine. Methods ending in Locked expect the lock
 * to be held already and must not take it, since std::mutex is not recursive. A separate mutex
 * guards the pointer to the host's registry.
 */
#include "platform/com/registry.h"

#include <memory>
#include <sstream>

#include "platform/base/buffer.h"
#include "platform/base/file.h"
#include "platform/base/log.h"

namespace com {
namespace {

// A line is `path`, `path = "value"` or `path [name] = "value"`. Values and names hold no quote or
// newline (the registrar's texts never do), so no escaping is needed.
bool ParseLine(const std::string& line, std::string& path, std::string& name,
               std::optional<std::string>& value) {
    // Unsafe keeps quotes out of paths and names, so the first match is the separator. In `A =
    // "1"`, eq is 1 and the length 7, so the value is the 7 - 1 - 5 = 1 character at index 5.
    const size_t eq = line.find(" = \"");
    std::string head = eq == std::string::npos ? line : line.substr(0, eq);
    value.reset();
    if (eq != std::string::npos) {
        if (line.back() != '"' || line.size() < eq + 5) return false;
        value = line.substr(eq + 4, line.size() - eq - 5);
    }
    name.clear();
    const size_t open = head.find(" [");
    if (open != std::string::npos) {
        if (head.back() != ']' || !value) return false;
        name = head.substr(open + 2, head.size() - open - 3);
        head.resize(open);
    }
    path = head;
    return !path.empty();
}

bool Unsafe(const std::string& text) { return text.find_first_of("\"\n") != std::string::npos; }

}  // namespace

Registry::Registry(std::string filePath) : m_strPath(std::move(filePath)) {
    CBIBuffer bytes;
    if (!vxio_exists(m_strPath.c_str()) || !vx::io::ReadWholeFile(m_strPath, bytes)) return;
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetSize()));
    std::string line, path, name;
    std::optional<std::string> value;
    // Filled aside and moved into m_keys only after the last line, so one bad line leaves the
    // registry empty, not half loaded.
    std::map<std::string, Key> keys;
    while (std::getline(in, line)) {
        if (!ParseLine(line, path, name, value)) {
            vxsyslog(VXLOG_ERROR, "registry", __LINE__, "unreadable registry %s moved aside",
                     m_strPath.c_str());
            vxio_rename(m_strPath.c_str(), (m_strPath + ".bad").c_str());
            return;
        }
        // A key may span several lines; each adds to the same entry.
        Key& key = keys[path];
        if (value && name.empty()) key.defaultValue = *value;
        if (value && !name.empty()) key.values[name] = *value;
    }
    m_keys = std::move(keys);
}

void Registry::CreateParentsLocked(const std::string& path) {
    // For `HKCR\CLSID\{c}` this inserts `HKCR`, then `HKCR\CLSID`. Existing entries keep their
    // values, as operator[] adds only what is absent.
    for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
        m_keys[path.substr(0, pos)];
    }
    m_keys[path];
}

bool Registry::CreateKey(const std::string& path) {
    if (path.empty() || Unsafe(path)) return false;
    std::lock_guard lock(m_mutex);
    CreateParentsLocked(path);
    return SaveLocked();
}

bool Registry::SetValue(const std::string& path, const std::string& name, const std::string& value) {
    if (path.empty() || Unsafe(path) || Unsafe(name) || Unsafe(value)) return false;
    std::lock_guard lock(m_mutex);
    CreateParentsLocked(path);
    if (name.empty()) {
        m_keys[path].defaultValue = value;
    } else {
        m_keys[path].values[name] = value;
    }
    return SaveLocked();
}

bool Registry::DeleteKey(const std::string& path) {
    std::lock_guard lock(m_mutex);
    // The trailing separator spares a sibling such as `AB` when `A` is deleted.
    const std::string below = path + "\\";
    // Scans the whole map because a subtree need not be contiguous: `A.1` sorts between `A` and
    // `A\x`.
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        it = it->first == path || it->first.starts_with(below) ? m_keys.erase(it) : std::next(it);
    }
    return SaveLocked();
}

std::string Registry::Dump() const {
    std::lock_guard lock(m_mutex);
    return DumpLocked();
}

std::string Registry::DumpLocked() const {
    std::string out;
    for (const auto& [path, key] : m_keys) {
        out += path;
        if (key.defaultValue) out += " = \"" + *key.defaultValue + "\"";
        // A key without a default value still gets its bare line, so empty keys survive a reload.
        out += "\n";
        for (const auto& [name, value] : key.values) out += path + " [" + name + "] = \"" + value + "\"\n";
    }
    return out;
}

bool Registry::SaveLocked() const {
    const std::string text = DumpLocked();
    CBIBuffer bytes;
    bytes.Append(text.data(), text.size());
    return vx::io::WriteFileAtomic(m_strPath, bytes);
}

namespace {
// Guards only the pointer; the object's own lock protects its contents.
std::mutex g_registryMutex;
std::unique_ptr<Registry> g_registry;
}  // namespace

// The result stays valid only until the next OpenRegistry, which destroys the old object.
Registry* GetRegistry() {
    std::lock_guard lock(g_registryMutex);
    return g_registry.get();
}

void OpenRegistry(const std::string& dataFolder) {
    std::lock_guard lock(g_registryMutex);
    g_registry = dataFolder.empty() ? nullptr : std::make_unique<Registry>(dataFolder + "/registry.txt");
}

}  // namespace com
