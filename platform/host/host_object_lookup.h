// The host's object lookup service {9CEA26BA}: host objects by kind, sub-kind and key. The stand-in
// keeps one kind of object there, a conversation with its pending notices: a notice appended to it
// waits in its pending list (what a tray click hands over) and counts as unread until the
// conversation's unread mark is cleared, which also empties the pending list. Of a long run of
// notices only the newest kHeldPendingNotices are held (each holds its message): the list still
// counts them all, and an older entry reads as gone. Each change of a conversation's unread count
// is told to the session listeners {D1416864} (kind, 0, key), so that the host's recent-session
// entry of the conversation shows the new count. Thread-safe; listeners are called on the thread
// that changed the count, outside every lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_data.h"

// One notice waiting in a conversation.
struct IHostPendingEntry : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6B1D4E37-2C8A-4F90-A5E3-7D19C0B24F68}");
    virtual HRESULT GetNotice(IMVData** notice) = 0;
};

// A conversation's pending notices, oldest first, as they were when the list was taken; GetEntry
// gives E_FAIL for a notice no longer held.
struct IHostPendingList : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C47A92E5-81D3-4B6F-9E20-5A3F7B8D16C9}");
    virtual HRESULT GetCount(uint32_t* count) = 0;
    virtual HRESULT GetEntry(uint32_t index, IHostPendingEntry** entry) = 0;
};

// A conversation of the host's object lookup.
struct IHostConversation : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2F6A8C14-B7D3-4E59-91A0-C4E83D5B7F26}");
    // `entry` (may be null) receives the new entry; `flag` keeps the callers' shape.
    virtual HRESULT AppendNotice(IMVData* notice, IHostPendingEntry** entry, uint32_t flag) = 0;  // 3
    virtual HRESULT GetPendingList(IHostPendingList** list) = 0;                                 // 4
    // clang-format off
    virtual HRESULT Reserved5() = 0; virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0; virtual HRESULT Reserved9() = 0; virtual HRESULT Reserved10() = 0;
    // clang-format on
    virtual HRESULT ClearUnread() = 0;                    // 11
    virtual HRESULT GetUnreadCount(uint32_t* count) = 0;  // 12
};

struct IHostObjectLookup : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{9CEA26BA-F39E-4D04-BBE6-9F3896339CAD}");
    virtual HRESULT Reserved3() = 0;
    // E_FAIL when no such object is known.
    virtual HRESULT Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key,
                           IUnknown** out) = 0;  // 4
    // The conversation under (kind, sub-kind, key), made when there is none; E_INVALIDARG for an
    // empty part.
    virtual HRESULT FindOrCreate(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key,
                                 IUnknown** out) = 0;  // 5
};

namespace host {

class HostContext;

inline constexpr size_t kHeldPendingNotices = 100;

class ObjectLookup final : public com::HostObject<IHostObjectLookup> {
public:
    // `context` (may be null: nobody is told) outlives the lookup.
    explicit ObjectLookup(HostContext* context = nullptr) : m_context(context) {}
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Lookup(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key, IUnknown** out) override;
    HRESULT FindOrCreate(const wchar_t* kind, const wchar_t* subKind, const wchar_t* key, IUnknown** out) override;
    // A conversation under (kind, sub-kind, key) with that many unread messages and no pending notice.
    void SetConversation(const std::wstring& kind, const std::wstring& subKind, const std::wstring& key,
                         uint32_t unread);
    // The conversation there, null when there is none.
    CComPtr<IHostConversation> Conversation(const std::wstring& kind, const std::wstring& subKind,
                                            const std::wstring& key);

private:
    CComPtr<IHostConversation> Make(const std::wstring& kind, const std::wstring& key, uint32_t unread);

    HostContext* const m_context;
    std::mutex m_mutex;
    std::map<std::tuple<std::wstring, std::wstring, std::wstring>, CComPtr<IHostConversation>> m_objects;
};

}  // namespace host
