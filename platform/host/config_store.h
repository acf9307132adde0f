// The host's configuration store {36E6FF01}: named configurations of named sections of typed
// values (bool, int, string), kept in an SQLite file under the host's data folder. A configuration
// is read from the file when first opened; writes stay in memory until the configuration is saved
// (service slot 12 writes its values in one transaction; slot 17 is the host's second save, which
// has nothing more to do here since slot 12 already made them durable). Every save is recorded for
// tests. Thread-safe: one lock over the store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

struct IConfigSection : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6B4E1A27-9C30-4D8F-A2E5-3F17C08D94B6}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0; virtual HRESULT Reserved10() = 0; virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    // clang-format on
    // Getters fail (E_FAIL, target untouched) for a missing key or one of another type.
    virtual HRESULT SetBool(const char* key, bool value) = 0;     // 13
    virtual HRESULT GetBool(const char* key, bool* value) = 0;    // 14
    virtual HRESULT SetInt(const char* key, int32_t value) = 0;   // 15
    virtual HRESULT GetInt(const char* key, int32_t* value) = 0;  // 16
    virtual HRESULT SetString(const char* key, BSTR value) = 0;   // 17
    virtual HRESULT GetString(const char* key, BSTR* value) = 0;  // 18
};

struct IConfigRoot : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{0D93F5C2-47A1-4B6E-8C28-E51A7B3D60F9}");
    // Opens the section, creating it when it does not exist.
    virtual HRESULT CreateSection(const wchar_t* name, IConfigSection** out) = 0;  // 3
    // E_FAIL when the section does not exist.
    virtual HRESULT OpenSection(const wchar_t* name, IConfigSection** out) = 0;  // 4
};

struct IConfigService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{36E6FF01-0B47-460C-83F8-D7FE4628D3EE}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0;
    // clang-format on
    virtual HRESULT OpenConfig(const wchar_t* name, DWORD reserved1, DWORD reserved2,
                               IConfigRoot** out) = 0;  // 8
    // clang-format off
    virtual HRESULT Reserved9() = 0; virtual HRESULT Reserved10() = 0; virtual HRESULT Reserved11() = 0;
    // clang-format on
    virtual HRESULT SaveConfig(const wchar_t* name, DWORD flag) = 0;  // 12
    // clang-format off
    virtual HRESULT Reserved13() = 0; virtual HRESULT Reserved14() = 0; virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    // clang-format on
    virtual HRESULT CommitConfig(const wchar_t* name, DWORD flag) = 0;  // 17
};

namespace host {

class ConfigStore final : public com::HostObject<IConfigService> {
public:
    // One save call as the store saw it: the slot (12 or 17), the configuration and the flag.
    struct SaveRecord {
        int slot;
        std::wstring name;
        DWORD flag;
        bool operator==(const SaveRecord&) const = default;
    };

    // Opens (or creates) the store's file; a file that is no database is moved aside and a new
    // one is made (sqlite_file.h). Null when no database can be had.
    static CComPtr<ConfigStore> Open(const std::string& path);
    ~ConfigStore() override;

    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; } HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; } HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; } HRESULT Reserved16() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT OpenConfig(const wchar_t* name, DWORD, DWORD, IConfigRoot** out) override;
    HRESULT SaveConfig(const wchar_t* name, DWORD flag) override;
    HRESULT CommitConfig(const wchar_t* name, DWORD flag) override;

    std::vector<SaveRecord> Saves() const;

    struct State;

private:
    explicit ConfigStore(std::shared_ptr<State> state) : m_pState(std::move(state)) {}
    std::shared_ptr<State> m_pState;
};

}  // namespace host
