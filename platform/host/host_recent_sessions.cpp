/*
 * Keeps one bag per entry in a map under m_mutex and passes on what a person does with an entry as
 * events. Bags are copied field by field on the way in and again on the way out, so neither the
 * giver nor a reader works on the bag in the map. Opening, filling a menu and choosing an item
 * share RaiseEntryEvent, which reaches the sinks the context collects. The lock is not held while
 * events run, so a handler may call back into the list.
 */
#include "platform/host/host_recent_sessions.h"

#include "platform/base/log.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/ui_interfaces.h"

namespace host {
namespace {

constexpr uint32_t kMenuChosen = 102;
// The list's own commands, after the handlers' ones.
constexpr const wchar_t* kOwnItems[][2] = {{L"MENU_SETTOPSESSION", L"Pin to top"}, {L"MENU_REMOVESESSION", L"Remove"}};

// The sinks are called one after another with the same bag, so a later handler sees what an
// earlier one put there. Their results are ignored: a handler that fails does not keep the event
// from the next.
void RaiseEntryEvent(HostContext* context, uint32_t code, const std::wstring& key, IMVData* bag) {
    CMVBSTR text(key.c_str());
    for (const CComPtr<IUnknown>& unknown : context->CollectSinks(IDeviceMenuEvent::kIid, GUID_NULL, nullptr, nullptr)) {
        CComPtr<IDeviceMenuEvent> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sink->OnDeviceMenuEvent(code, 0, 0, text, bag, 0);
    }
}

// Hears the choice of an item of one entry's menu and raises it with the item's name.
class MenuChoiceSink final : public com::HostObject<IElementEventSink> {
public:
    MenuChoiceSink(HostContext* context, std::wstring key) : m_context(context), m_key(std::move(key)) {}
    HRESULT OnEvent(uint32_t eventId, IRDElement*, IMVData* record) override {
        // Other events and a choice without a record are answered with S_OK and raise nothing.
        if (eventId != kMenuChosen || !record) return S_OK;
        CComPtr<IMVData> bag;
        if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_OUTOFMEMORY;
        bag->SetStr("name", Util::Data::GetMVDataStr(record, "name").c_str());
        RaiseEntryEvent(m_context, IDeviceMenuEvent::kChosen, m_key, bag);
        return S_OK;
    }
    HRESULT OnNamedEvent(const wchar_t*, IRDElement*, IMVData*) override { return S_OK; }

private:
    HostContext* const m_context;
    // The sink's own copy: a choice may come after ShowEntryMenu's caller has dropped its string.
    const std::wstring m_key;
};

// A copy of the bag's fields; null when none can be made.
CComPtr<IMVData> CopyOf(IMVData* from) {
    CComPtr<IMVData> copy;
    if (FAILED(Util::Data::CreateMVData(&copy)) || !copy) return {};
    for (const std::string& key : from->Keys()) from->CopyField(key.c_str(), copy);
    return copy;
}

}  // namespace

HRESULT RecentSessions::AddOrUpdateSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                                           IMVData* info) {
    if (!mainType || !subType || !key || !info) {
        vxsyslog(VXLOG_ERROR, "RecentSessions", __LINE__, "a session entry needs its types, its key and a bag");
        return E_INVALIDARG;
    }
    CComPtr<IMVData> copy = CopyOf(info);
    if (!copy) return E_OUTOFMEMORY;
    std::lock_guard lock(m_mutex);
    // Replaces the whole bag without merging: an entry holding a and b that is updated with only a
    // no longer has b.
    m_entries[{mainType, subType, key}] = copy;
    return S_OK;
}

HRESULT RecentSessions::GetSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key,
                                   IMVData** info) {
    if (!mainType || !subType || !key || !info) return E_POINTER;
    *info = nullptr;
    CComPtr<IMVData> entry;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find({mainType, subType, key});
        if (it == m_entries.end()) return E_FAIL;
        // Only the reference is taken under the lock. The field copy can wait until the lock is
        // gone, because an update puts a new bag into the map and leaves this one unchanged.
        entry = it->second;
    }
    CComPtr<IMVData> copy = CopyOf(entry);
    if (!copy) return E_OUTOFMEMORY;
    *info = copy.Detach();
    return S_OK;
}

HRESULT RecentSessions::RemoveSession(const wchar_t* mainType, const wchar_t* subType, const wchar_t* key) {
    if (!mainType || !subType || !key) return E_POINTER;
    std::lock_guard lock(m_mutex);
    return m_entries.erase({mainType, subType, key}) ? S_OK : S_FALSE;
}

bool RecentSessions::Has(const std::wstring& mainType, const std::wstring& subType, const std::wstring& key) const {
    std::lock_guard lock(m_mutex);
    return m_entries.count({mainType, subType, key}) != 0;
}

// The two types serve only the look-up; handlers receive the key alone, with an empty bag.
HRESULT RecentSessions::OpenEntry(const std::wstring& mainType, const std::wstring& subType, const std::wstring& key) {
    if (!Has(mainType, subType, key)) return E_INVALIDARG;
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_OUTOFMEMORY;
    RaiseEntryEvent(m_context, IDeviceMenuEvent::kOpen, key, bag);
    return S_OK;
}

HRESULT RecentSessions::ShowEntryMenu(const std::wstring& mainType, const std::wstring& subType,
                                      const std::wstring& key, int32_t x, int32_t y) {
    if (!Has(mainType, subType, key)) return E_INVALIDARG;
    CComPtr<IMVData> bag;
    if (FAILED(Util::Data::CreateMVData(&bag)) || !bag) return E_OUTOFMEMORY;
    // A handler has to put its menu into the bag before it returns, as the bag is read right after
    // the event.
    RaiseEntryEvent(m_context, IDeviceMenuEvent::kFillMenu, key, bag);
    CComPtr<IRDMenu> menu;
    if (FAILED(bag->GetInterface("infMenu", IID_OF(IRDMenu), menu.ppv())) || !menu) {
        vxsyslog(VXLOG_WARNING, "RecentSessions", __LINE__, "no menu for the entry \"%s\"",
                 Util::Convert::Utf8FromWS(key).c_str());
        return E_FAIL;
    }
    // Added before the loop below, so that these items get the sink as the handlers' own do.
    for (const auto& [name, text] : kOwnItems) menu->AddItem(name, text, nullptr);
    CComPtr<IElementEventSink> sink(new MenuChoiceSink(m_context, key));
    CComPtr<IRDElement> item;
    // Releasing item in the step empties the pointer before GetChildAt writes the next child to
    // it.
    for (uint32_t i = 0; i < menu->GetChildCount() && SUCCEEDED(menu->GetChildAt(i, &item)) && item; ++i, item.Release()) {
        CComPtr<IElementEventSource> source;
        if (SUCCEEDED(item.QueryInterface(source)) && source) source->Subscribe(kMenuChosen, sink);
    }
    menu->SetName(L"menu");
    return menu->Popup(nullptr, x, y);
}

std::string RecentSessions::Dump() const {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& [key, info] : m_entries) {
        out += Util::Convert::Utf8FromWS(std::get<0>(key) + L"/" + std::get<1>(key) + L"/" + std::get<2>(key)) + " " +
               info->Dump() + "\n";
    }
    return out;
}

}  // namespace host
