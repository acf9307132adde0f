/*
 * Keeps an in-memory record of tray notices, opened message boxes and played sounds in place of a
 * real desktop. Adding a notice or opening a box first lets route handlers fill a data object,
 * then copies the wanted fields into the record. A click removes the notice and tells the matching
 * subscribers. Handlers and subscribers are called with the mutex free, so they may call back into
 * the same object.
 */
#include "platform/host/host_tray.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/com/unknown.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "platform/host/route_handlers.h"

namespace host {
namespace {

constexpr const char* kTag = "HostTray";

std::string Narrow(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

// Asks the route's handlers in turn until one fills `notice`; false when none did.
bool AskRoute(HostContext* context, const wchar_t* route, IMVData* notice) {
    CComPtr<IMVData> behaviour;
    if (FAILED(Util::Data::CreateMVData(&behaviour)) || !behaviour) return false;
    CMVBSTR name(route);
    for (const CComPtr<IUnknown>& unknown : CollectRouteHandlers(context, route)) {
        // A handler without this interface, or one that returns a failure, is passed over; the
        // first success ends the search, so the order of CollectRouteHandlers decides who answers.
        CComPtr<INewMsgBehaviorEvent> handler;
        if (SUCCEEDED(unknown.QueryInterface(handler)) && handler &&
            SUCCEEDED(handler->OnNewMsgBehavior(name, notice, behaviour)))
            return true;
    }
    return false;
}

// Matches the registrations whose filter's "info" array names the main type and sub type.
class ClickKey final : public com::DispatchImpl<com::HostObject<ISubscriptionKey>> {
public:
    ClickKey(std::wstring maintype, std::wstring subtype) : m_maintype(std::move(maintype)), m_subtype(std::move(subtype)) {}
    // S_OK selects the registration and S_FALSE passes it over. A registration with no filter or
    // no "info" array is not treated as a wildcard: it gets no clicks.
    HRESULT Match(IHostSubscriberRecord* registration) override {
        CComPtr<IMVData> filter;
        CComPtr<IMVArray> info;
        if (!registration || FAILED(registration->GetFilter(&filter)) || !filter ||
            FAILED(filter->GetArray("info", &info)) || !info)
            return S_FALSE;
        // One entry with both values equal is enough; a main type from one entry and a sub type
        // from another do not combine.
        for (uint32_t i = 0; i < info->GetCount(); ++i) {
            CComPtr<IMVData> item;
            if (SUCCEEDED(info->GetItem(i, &item)) && item &&
                Util::Data::GetMVDataStr(item, "maintype").str() == m_maintype &&
                Util::Data::GetMVDataStr(item, "subtype").str() == m_subtype)
                return S_OK;
        }
        return S_FALSE;
    }

private:
    const std::wstring m_maintype, m_subtype;
};

}  // namespace

HRESULT TrayNotices::AddTrayNotice(const wchar_t* route, const wchar_t* subtype, const wchar_t* key, IMVData* notice) {
    if (!route || !subtype || !key || !notice) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "a tray notice needs a route, a sub type, a key and a notice");
        return E_INVALIDARG;
    }
    // The answer is not needed to go on: if no handler succeeds, the icon is whatever "strPicFile"
    // the notice holds, and the notice is still added.
    AskRoute(m_context, L"TrayIconFactoryRoute", notice);
    const std::wstring icon = Util::Data::GetMVDataStr(notice, "strPicFile").str();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "tray notice of \"%s\" \"%s\" \"%s\", icon \"%s\"", Narrow(route).c_str(),
             Narrow(subtype).c_str(), Narrow(key).c_str(), Narrow(icon).c_str());
    std::lock_guard lock(m_mutex);
    // Route, sub type and key together identify a notice; the route serves as its main type.
    auto it = std::find_if(m_notices.begin(), m_notices.end(), [&](const Notice& n) {
        return n.maintype == route && n.subtype == subtype && n.key == key;
    });
    // A new entry starts at 0 because the increment below serves both cases: the first add gives
    // 1, a second for the same three values gives 2 and replaces the icon.
    if (it == m_notices.end()) it = m_notices.insert(m_notices.end(), Notice{route, subtype, key, {}, 0});
    it->icon = icon;
    ++it->added;
    return S_OK;
}

std::optional<TrayNotices::MessageBox> TrayNotices::ShowMessageBox(const std::wstring& maintype,
                                                                   const std::wstring& subtype, const std::wstring& key) {
    CComPtr<IMVData> notice;
    if (FAILED(Util::Data::CreateMVData(&notice)) || !notice) return std::nullopt;
    // The handlers learn from these three fields which conversation is meant, and write their
    // answer into the same object.
    notice->SetStr("maintype", maintype.c_str());
    notice->SetStr("subtype", subtype.c_str());
    notice->SetStr("key", key.c_str());
    if (!AskRoute(m_context, L"TrayMsgBoxRoute", notice)) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no message box for \"%s\": no handler filled it", Narrow(key).c_str());
        return std::nullopt;
    }
    MessageBox box{Util::Data::GetMVDataStr(notice, "strContent").str(), Util::Data::GetMVDataStr(notice, "strShowName").str(),
                   Util::Data::GetMVDataStr(notice, "strHeadFile").str(), 0};
    notice->GetDWord("dwMsgCount", &box.count);
    std::lock_guard lock(m_mutex);
    // Each successful opening is recorded, so opening the same box twice leaves two entries. The
    // tray itself is not consulted or changed.
    m_boxes.push_back(box);
    return box;
}

HRESULT TrayNotices::Click(const std::wstring& maintype, const std::wstring& subtype, const std::wstring& key) {
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_notices.begin(), m_notices.end(), [&](const Notice& n) {
            return n.maintype == maintype && n.subtype == subtype && n.key == key;
        });
        if (it == m_notices.end()) return E_INVALIDARG;
        // The notice is gone before any subscriber runs. If one adds a notice for the same
        // conversation, it becomes a new entry counting from 1, and a repeated click finds
        // nothing.
        m_notices.erase(it);
    }
    // Stays null when the lookup finds no conversation; subscribers are called all the same and
    // must allow for it.
    CComPtr<IHostPendingList> pending;
    if (CComPtr<IHostConversation> conversation = m_lookup->Conversation(maintype, subtype, key))
        conversation->GetPendingList(&pending);
    // Narrows the collected sinks to those whose filter names this pair of types.
    CComPtr<ISubscriptionKey> match(new ClickKey(maintype, subtype));
    for (const CComPtr<IUnknown>& unknown : m_context->CollectSinks(ITrayNoticeClickEvent::kIid, GUID_NULL, nullptr, match)) {
        CComPtr<ITrayNoticeClickEvent> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink)
            sink->OnTrayNoticeClick(maintype.c_str(), subtype.c_str(), key.c_str(), pending);
    }
    return S_OK;
}

std::vector<TrayNotices::Notice> TrayNotices::Notices() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads add
    // notices.
    return m_notices;
}

std::vector<TrayNotices::MessageBox> TrayNotices::MessageBoxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

HRESULT NotifySound::PlaySound(uint32_t sound) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "notification sound %u", sound);
    std::lock_guard lock(m_mutex);
    // Repeats are kept, in the order they were played.
    m_played.push_back(sound);
    return S_OK;
}

std::vector<uint32_t> NotifySound::Played() const {
    std::lock_guard lock(m_mutex);
    return m_played;
}

}  // namespace host
