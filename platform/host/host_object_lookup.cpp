#include "platform/host/host_object_lookup.h"

#include <deque>
#include <functional>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/contact_list_interfaces.h"
#include "platform/host/host_context.h"

namespace host {
namespace {

class PendingEntry final : public com::HostObject<IHostPendingEntry> {
public:
    explicit PendingEntry(CComPtr<IMVData> notice) : m_notice(std::move(notice)) {}
    HRESULT GetNotice(IMVData** notice) override {
        if (!notice) return E_POINTER;
        *notice = m_notice.get();
        if (*notice) (*notice)->AddRef();
        return *notice ? S_OK : E_FAIL;
    }

private:
    const CComPtr<IMVData> m_notice;
};

// The count is of every notice pending; only the newest `entries` are still held, the older
// indexes answer E_FAIL.
class PendingList final : public com::HostObject<IHostPendingList> {
public:
    PendingList(uint32_t count, std::vector<CComPtr<IHostPendingEntry>> entries)
        : m_dwCount(count), m_entries(std::move(entries)) {}
    HRESULT GetCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = m_dwCount;
        return S_OK;
    }
    HRESULT GetEntry(uint32_t index, IHostPendingEntry** entry) override {
        if (!entry) return E_POINTER;
        *entry = nullptr;
        if (index >= m_dwCount) return E_INVALIDARG;
        const uint32_t first = m_dwCount - static_cast<uint32_t>(m_entries.size());
        if (index < first) return E_FAIL;
        *entry = m_entries[index - first].get();
        (*entry)->AddRef();
        return S_OK;
    }

private:
    const uint32_t m_dwCount;
    const std::vector<CComPtr<IHostPendingEntry>> m_entries;
};

class ConversationObject final : public com::HostObject<IHostConversation> {
public:
    ConversationObject(uint32_t unread, std::function<void()> changed)
        : m_dwUnread(unread), m_changed(std::move(changed)) {}
    HRESULT AppendNotice(IMVData* notice, IHostPendingEntry** entry, uint32_t) override {
        if (entry) *entry = nullptr;
        if (!notice) return E_POINTER;
        CComPtr<IHostPendingEntry> made(new PendingEntry(CComPtr<IMVData>(notice)));
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(made);
            if (m_pending.size() > kHeldPendingNotices) m_pending.pop_front();
            ++m_dwPending;
            ++m_dwUnread;
        }
        m_changed();
        if (entry) *entry = made.Detach();
        return S_OK;
    }
    HRESULT GetPendingList(IHostPendingList** list) override {
        if (!list) return E_POINTER;
        std::lock_guard lock(m_mutex);
        *list = new PendingList(m_dwPending, {m_pending.begin(), m_pending.end()});
        (*list)->AddRef();
        return S_OK;
    }
    // clang-format off
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT ClearUnread() override {
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            changed = m_dwUnread != 0;
            m_dwUnread = 0;
            m_dwPending = 0;
            m_pending.clear();
        }
        if (changed) m_changed();
        return S_OK;
    }
    HRESULT GetUnreadCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        std::lock_guard lock(m_mutex);
        *count = m_dwUnread;
        return S_OK;
    }

private:
    std::mutex m_mutex;
    uint32_t m_dwUnread;
    uint32_t m_dwPending = 0;
    std::deque<CComPtr<IHostPendingEntry>> m_pending;  // the newest of them
    const std::function<void()> m_changed;
};

}  // namespace

HRESULT ObjectLookup::Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key, IUnknown** out) {
    if (!kind || !subKind || !key || !out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find({kind, subKind, key});
    if (it == m_objects.end()) return E_FAIL;
    *out = it->second.get();
    (*out)->AddRef();
    return S_OK;
}

HRESULT ObjectLookup::FindOrCreate(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key, IUnknown** out) {
    if (!kind || !subKind || !key || !out) return E_POINTER;
    *out = nullptr;
    if (!*kind || !*subKind || !*key) {
        vxsyslog(VXLOG_ERROR, "ObjectLookup", __LINE__, "a conversation needs a kind, a sub-kind and a key");
        return E_INVALIDARG;
    }
    std::lock_guard lock(m_mutex);
    CComPtr<IHostConversation>& object = m_objects[{kind, subKind, key}];
    if (!object) object = Make(kind, key, 0);
    *out = object.get();
    (*out)->AddRef();
    return S_OK;
}

void ObjectLookup::SetConversation(const std::wstring& kind, const std::wstring& subKind, const std::wstring& key,
                                   uint32_t unread) {
    CComPtr<IHostConversation> object = Make(kind, key, unread);
    std::lock_guard lock(m_mutex);
    m_objects[{kind, subKind, key}] = object;
}

CComPtr<IHostConversation> ObjectLookup::Make(const std::wstring& kind, const std::wstring& key, uint32_t unread) {
    HostContext* const context = m_context;
    return new ConversationObject(unread, [context, kind, key] {
        if (!context) return;
        for (const CComPtr<IUnknown>& unknown : context->CollectSinks(IDeviceSessionEvent::kIid, GUID_NULL, nullptr, nullptr)) {
            CComPtr<IDeviceSessionEvent> sink;
            if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sink->OnSessionRefresh(kind.c_str(), 0, key.c_str());
        }
    });
}

CComPtr<IHostConversation> ObjectLookup::Conversation(const std::wstring& kind, const std::wstring& subKind,
                                                      const std::wstring& key) {
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find({kind, subKind, key});
    return it == m_objects.end() ? CComPtr<IHostConversation>() : it->second;
}

}  // namespace host
