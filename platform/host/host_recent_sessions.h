// The host's list of recent conversations {C3600B4B}: one entry per (main type, sub type, key)
// holding the information bag its owner gave last. The stand-in draws nothing; Dump shows the
// entries in key order with the bag's fields. What a person does to an entry goes to the device
// entry event {5760F23B} with the entry's key: opening it, and its menu (filled by the event's
// handlers, then the list's own items, shown as the popup "menu"; a chosen item is raised with its
// name). The entries are thread-safe; the person's actions and the events run on the main loop.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <cstdint>
#include <tuple>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_data.h"

struct IHostSessionService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C3600B4B-BBB5-4E72-BD5D-EFE85F8FA180}");
    // Keeps a copy of `info`.
    virtual HRESULT AddOrUpdateSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                                       IMVData* info) = 0;  // 3
    virtual HRESULT Reserved4() = 0;
    // A copy of the entry's bag; E_FAIL when there is no such entry.
    virtual HRESULT GetSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                               IMVData** info) = 0;  // 5
    virtual HRESULT Reserved6() = 0;
    // S_FALSE when there was no such entry.
    virtual HRESULT RemoveSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key) = 0;  // 7
};

// The host's event on a device entry of its lists (the entry's key is the device id as text):
// code 0x10003 open it, 0x10004 fill its menu (the handler puts the menu into `bag` as "infMenu"),
// 0x1000E an item was chosen (`bag` holds its "name"). The other arguments are the host's.
struct IDeviceMenuEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5760F23B-6F34-48CD-A68F-6D461471FE0F}");
    static constexpr uint32_t kOpen = 0x10003;
    static constexpr uint32_t kFillMenu = 0x10004;
    static constexpr uint32_t kChosen = 0x1000E;
    virtual HRESULT OnDeviceMenuEvent(uint32_t code, uint32_t a2, uint32_t a3, BSTR key, IMVData* bag, uint32_t a6) = 0;
    virtual HRESULT Slot2(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) = 0;
    virtual HRESULT Slot3() = 0;
};

namespace host {

class HostContext;

class RecentSessions final : public com::HostObject<IHostSessionService> {
public:
    // `context` outlives the list.
    explicit RecentSessions(HostContext* context) : m_context(context) {}

    HRESULT AddOrUpdateSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                               IMVData* info) override;
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT GetSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key, IMVData** info) override;
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT RemoveSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key) override;
    // One line per entry, "main/sub/key" and the bag's dump.
    std::string Dump() const;
    // A person opens the entry of `key` (E_INVALIDARG when there is none).
    HRESULT OpenEntry(const std::wstring& mainType, const std::wstring& subType, const std::wstring& key);
    // A person right-clicks the entry at (x, y): E_INVALIDARG without the entry, E_FAIL when no
    // handler gave a menu.
    HRESULT ShowEntryMenu(const std::wstring& mainType, const std::wstring& subType, const std::wstring& key,
                          int32_t x, int32_t y);

private:
    bool Has(const std::wstring& mainType, const std::wstring& subType, const std::wstring& key) const;

    HostContext* const m_context;
    using Key = std::tuple<std::wstring, std::wstring, std::wstring>;
    mutable std::mutex m_mutex;
    std::map<Key, CComPtr<IMVData>> m_entries;
};

}  // namespace host
