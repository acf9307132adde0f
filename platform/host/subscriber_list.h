// A subscriber's registration as an event source shows it (its filter bag, sub-identifier, sinks and
// the method names it handles), and finding subscribers by key: a source hands each registration to
// a key object and lists those the key matches. The key decides what a match is; the host only
// asks, for its own filters too. Calls are synchronous on the caller's thread.
#pragma once

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

// One subscriber's registration, and the list's record of it.
struct IHostSubscriberRecord : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{E65CE72A-4611-4AD3-ABF0-23CB3D38DC8E}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    // clang-format on
    // The filter bag the subscriber registered with; E_FAIL when it gave none.
    virtual HRESULT GetFilter(IMVData** filter) = 0;  // 9
    // The sub-identifier it joined with; GUID_NULL (every sub-identifier) for a plain subscription
    // and for a sink taken through GetEventSink.
    virtual HRESULT GetSubId(GUID* subId) = 0;  // 10
    // The subscriber's sink for an event interface; E_NOINTERFACE when it has none.
    virtual HRESULT GetSink(REFIID eventIid, IUnknown** sink) = 0;  // 11
    // S_OK unless the registration's filter excludes `filter`: the host's own key for a filter bag
    // (a key both bags hold with different text excludes) decides.
    virtual HRESULT MatchFilter(IMVData* filter) = 0;  // 12
    // clang-format off
    virtual HRESULT Reserved13() = 0; virtual HRESULT Reserved14() = 0;
    // clang-format on
    // S_OK when the subscriber handles the method name (the text before "(" of an event's call).
    virtual HRESULT AcceptsMethod(const wchar_t* method) = 0;  // 15
};

struct IHostSubscriberList : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5E0B7D43-21C8-4A96-B3F1-8D64A29C7E05}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0; virtual HRESULT Reserved10() = 0; virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0; virtual HRESULT Reserved13() = 0; virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    // clang-format on
    // E_INVALIDARG past the end.
    virtual HRESULT GetItem(UINT index, REFIID iid, void** out) = 0;  // 16
};

// The caller's key: S_OK when it matches the registration, S_FALSE when not.
struct ISubscriptionKey : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{65E5CF5F-8641-4C42-82EA-CEA7D1444BD6}");
    virtual HRESULT Match(IHostSubscriberRecord* registration) = 0;  // 7
};
