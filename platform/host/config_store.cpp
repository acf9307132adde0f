/*
 * Keeps configurations as nested maps in memory, with an SQLite table behind them. OpenConfig
 * loads a configuration and returns a root, which hands out section objects; their getters and
 * setters work on the maps alone. SaveConfig writes one configuration's maps back to the table,
 * while CommitConfig only adds to the record of calls. The store, its roots and its sections share
 * one State, and its mutex is held whenever the maps, the database or the record are used after
 * opening.
 */
#include "platform/host/config_store.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <variant>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/sqlite_file.h"

namespace host {
namespace {

constexpr const char* kTag = "host.config";
using Value = std::variant<bool, int32_t, std::wstring>;
// These numbers are stored in the type column, so changing them would make existing rows read as
// another type. The row that stands for a section itself uses 0.
enum : int { kBool = 1, kInt = 2, kString = 3 };
using Section = std::map<std::string, Value>;

struct Config {
    std::map<std::wstring, Section> sections;
};

std::string U8(const std::wstring& w) { return Util::Convert::Utf8FromWS(w); }

}  // namespace

// Held through shared_ptr by the store and by each root and section object, so the database closes
// only when the last of them is gone. A section therefore stays usable after the store is
// released.
struct ConfigStore::State {
    ~State() {
        if (db) sqlite3_close(db);
    }

    // Under the lock: the configuration, read from the file on first use.
    Config& Load(const std::wstring& name) {
        // Once loaded, a configuration is served from memory, so later changes to the file from
        // elsewhere are not seen.
        auto it = configs.find(name);
        if (it != configs.end()) return it->second;
        // The entry is made before the rows are read, so a name without rows is cached as an empty
        // configuration. A std::map does not move its elements on insertion, so the returned
        // reference survives the loading of other configurations.
        Config& config = configs[name];
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT section, key, type, value FROM config_values WHERE config = ?1",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            const std::string u8 = U8(name);
            sqlite3_bind_text(stmt, 1, u8.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* sec = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                if (!sec) continue;
                // This creates the section before the key is looked at, which is how a section
                // without values comes back.
                Section& section = config.sections[Util::Convert::Utf8ToWS(sec)];
                if (!key || !*key) continue;  // the row that keeps an empty section
                const int type = sqlite3_column_int(stmt, 2);
                if (type == kBool) section[key] = sqlite3_column_int(stmt, 3) != 0;
                if (type == kInt) section[key] = static_cast<int32_t>(sqlite3_column_int(stmt, 3));
                if (type == kString) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
                    section[key] = Util::Convert::Utf8ToWS(text ? text : "");
                }
            }
        }
        // After a failed prepare the statement is null, which sqlite3_finalize accepts.
        sqlite3_finalize(stmt);
        return config;
    }

    // Under the lock: replaces the file's rows of the configuration with what memory holds.
    bool Write(const std::wstring& name) {
        auto it = configs.find(name);
        if (it == configs.end()) return true;  // never opened: nothing changed
        const std::string u8 = U8(name);
        // IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
        // halfway through the rows. From here on, ok carries the first failure forward: the later
        // steps are skipped and the end rolls back.
        bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* del = nullptr;
        sqlite3_stmt* ins = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "DELETE FROM config_values WHERE config = ?1", -1, &del, nullptr) ==
                       SQLITE_OK;
        ok = ok && sqlite3_prepare_v2(db,
                                      "INSERT INTO config_values (config, section, key, type, value) "
                                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                                      -1, &ins, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_text(del, 1, u8.c_str(), -1, SQLITE_TRANSIENT);
            // Deleting first is what makes keys and sections absent from memory vanish from the
            // file, and it keeps the inserts from colliding with old rows on the primary key.
            ok = sqlite3_step(del) == SQLITE_DONE;
        }
        auto insert = [&](const std::string& section, const std::string& key, int type, const Value* value) {
            // One prepared statement serves all rows; SQLite needs it reset before it can be bound
            // and stepped again.
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, u8.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, section.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 4, type);
            if (!value) {
                sqlite3_bind_null(ins, 5);
            } else if (const bool* b = std::get_if<bool>(value)) {
                sqlite3_bind_int(ins, 5, *b ? 1 : 0);
            } else if (const int32_t* n = std::get_if<int32_t>(value)) {
                sqlite3_bind_int(ins, 5, *n);
            } else {
                const std::string text = U8(std::get<std::wstring>(*value));
                sqlite3_bind_text(ins, 5, text.c_str(), -1, SQLITE_TRANSIENT);
            }
            return sqlite3_step(ins) == SQLITE_DONE;
        };
        for (const auto& [sectionName, section] : it->second.sections) {
            const std::string sec = U8(sectionName);
            // Each section gets a row with an empty key, type 0 and a null value. A section "main"
            // holding only "a" = true is saved as ("main", "", 0, NULL) and ("main", "a", 1, 1);
            // if it were empty, the first row alone would keep it.
            ok = ok && insert(sec, "", 0, nullptr);
            for (const auto& [key, value] : section) {
                const int type = std::holds_alternative<bool>(value)      ? kBool
                                 : std::holds_alternative<int32_t>(value) ? kInt
                                                                          : kString;
                ok = ok && insert(sec, key, type, &value);
            }
        }
        // Both statements are finished before COMMIT, which SQLite refuses while a write is still
        // pending.
        sqlite3_finalize(del);
        sqlite3_finalize(ins);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "saving configuration failed: %s", sqlite3_errmsg(db));
            // The message is logged first because this call replaces the connection's last error.
            // Memory keeps its values, so a later save can try again.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return ok;
    }

    // Guards the three members below; Load and Write expect the caller to hold it and do not lock
    // it themselves, as it is not recursive.
    std::mutex mutex;
    sqlite3* db = nullptr;
    std::map<std::wstring, Config> configs;
    std::vector<SaveRecord> saves;
};

namespace {

// Holds names, not a pointer into the maps, and looks its section up on each call. Two objects for
// the same section therefore see each other's values at once.
class SectionObject final : public com::HostObject<IConfigSection> {
public:
    SectionObject(std::shared_ptr<ConfigStore::State> state, std::wstring config, std::wstring section)
        : m_pState(std::move(state)), m_strConfig(std::move(config)), m_strSection(std::move(section)) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; } HRESULT Reserved12() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT SetBool(const char* key, bool value) override { return Set(key, value); }
    HRESULT GetBool(const char* key, bool* value) override { return Get(key, value); }
    HRESULT SetInt(const char* key, int32_t value) override { return Set(key, value); }
    HRESULT GetInt(const char* key, int32_t* value) override { return Get(key, value); }
    HRESULT SetString(const char* key, BSTR value) override {
        // A null BSTR has length 0 and is stored as an empty string.
        return Set(key, std::wstring(value ? value : L"", SysStringLen(value)));
    }
    HRESULT GetString(const char* key, BSTR* value) override {
        std::wstring text;
        const HRESULT hr = Get(key, &text);
        if (SUCCEEDED(hr)) {
            // The old string is freed before it is replaced, so the caller must pass in null or a
            // valid BSTR, not an uninitialised variable. On failure it is left alone.
            SysFreeString(*value);
            *value = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        }
        return hr;
    }

private:
    HRESULT Set(const char* key, Value value) {
        if (!key) return E_POINTER;
        std::lock_guard lock(m_pState->mutex);
        // The new value replaces the old one whatever its type, and reaches the file only with the
        // next SaveConfig.
        m_pState->Load(m_strConfig).sections[m_strSection][key] = std::move(value);
        return S_OK;
    }
    template <class T>
    HRESULT Get(const char* key, T* out) {
        if (!key || !out) return E_POINTER;
        std::lock_guard lock(m_pState->mutex);
        Section& section = m_pState->Load(m_strConfig).sections[m_strSection];
        auto it = section.find(key);
        // Values are not converted between types: after SetInt("n", 1), GetInt("n") gives 1 but
        // GetBool("n") fails.
        if (it == section.end() || !std::holds_alternative<T>(it->second)) return E_FAIL;
        *out = std::get<T>(it->second);
        return S_OK;
    }

    std::shared_ptr<ConfigStore::State> m_pState;
    const std::wstring m_strConfig;
    const std::wstring m_strSection;
};

class RootObject final : public com::HostObject<IConfigRoot> {
public:
    RootObject(std::shared_ptr<ConfigStore::State> state, std::wstring config)
        : m_pState(std::move(state)), m_strConfig(std::move(config)) {}
    HRESULT CreateSection(const wchar_t* name, IConfigSection** out) override {
        return Section(name, true, out);
    }
    HRESULT OpenSection(const wchar_t* name, IConfigSection** out) override {
        return Section(name, false, out);
    }

private:
    HRESULT Section(const wchar_t* name, bool create, IConfigSection** out) {
        if (!name || !out) return E_POINTER;
        *out = nullptr;
        {
            // The lock ends with this block; the section object made afterwards needs only the
            // names.
            std::lock_guard lock(m_pState->mutex);
            auto& sections = m_pState->Load(m_strConfig).sections;
            // Tested with count because operator[] would create the section that a failed open
            // must not leave behind.
            if (!create && !sections.count(name)) return E_FAIL;
            // Adds an empty section if there is none and leaves an existing one as it is.
            sections[name];
        }
        *out = new SectionObject(m_pState, m_strConfig, name);
        (*out)->AddRef();
        return S_OK;
    }

    std::shared_ptr<ConfigStore::State> m_pState;
    const std::wstring m_strConfig;
};

}  // namespace

CComPtr<ConfigStore> ConfigStore::Open(const std::string& path) {
    auto state = std::make_shared<State>();
    state->db = OpenSqliteFile(path,
                               "CREATE TABLE IF NOT EXISTS config_values (config TEXT NOT NULL, section TEXT "
                               "NOT NULL, key TEXT NOT NULL, type INTEGER NOT NULL, value, PRIMARY KEY "
                               "(config, section, key))",
                               "SELECT config, section, key, type, value FROM config_values", kTag);
    if (!state->db) return {};
    return CComPtr<ConfigStore>(new ConfigStore(std::move(state)));
}

// Nothing is saved here: values set since the last SaveConfig are lost once the last holder of the
// state goes.
ConfigStore::~ConfigStore() = default;

HRESULT ConfigStore::OpenConfig(const wchar_t* name, DWORD, DWORD, IConfigRoot** out) {
    if (!name || !out) return E_POINTER;
    {
        std::lock_guard lock(m_pState->mutex);
        // Reads the file now, so the root and its sections find the configuration in memory.
        m_pState->Load(name);
    }
    *out = new RootObject(m_pState, name);
    (*out)->AddRef();
    return S_OK;
}

HRESULT ConfigStore::SaveConfig(const wchar_t* name, DWORD flag) {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_pState->mutex);
    // Recorded before the write, so a save that fails is in the list as well.
    m_pState->saves.push_back({12, name, flag});
    return m_pState->Write(name) ? S_OK : E_FAIL;
}

HRESULT ConfigStore::CommitConfig(const wchar_t* name, DWORD flag) {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_pState->mutex);
    // Only the call is noted: SaveConfig("a", 0) followed by CommitConfig("a", 0) leaves {12, "a",
    // 0} and {17, "a", 0}, in that order.
    m_pState->saves.push_back({17, name, flag});
    return S_OK;
}

std::vector<ConfigStore::SaveRecord> ConfigStore::Saves() const {
    std::lock_guard lock(m_pState->mutex);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // saving.
    return m_pState->saves;
}

}  // namespace host
