// The interfaces between the host and a plug-in: the plug-in context the host hands to the plug-in's
// bridge, the plug-in descriptor, event sources with their subscriptions, and the plug-in object
// interface that every host-driven plug-in object carries. Operations are in the host's slot order;
// unused slots keep their place. Implementations say their own threading.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

struct IMVData;

struct IPluginDescriptor : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{3F0B7C5E-2A84-4D19-9E61-C7D2A05B84F3}");
    // The host's slot 51: fills `info` with the plug-in's fields as a string bundle.
    virtual HRESULT FillInfo(IMVData* info) = 0;
};

// One subscriber of an event source.
struct IHostEventSubscription : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8A1E4F62-93C7-4B0D-A5E8-1D6F27C93B40}");
    // S_OK when the subscriber handles the method name (the text before "(" of an event's call).
    virtual HRESULT AcceptsMethod(const wchar_t* method) = 0;
    // S_OK unless the subscriber's filter excludes `filter`.
    virtual HRESULT MatchFilter(IMVData* filter) = 0;
    virtual HRESULT GetSink(REFIID eventIid, IUnknown** sink) = 0;
    // The filter bag of the registration, borrowed; null when none was given.
    virtual IMVData* Filter() = 0;
    // The sub-identifier the subscriber joined with; GUID_NULL (every sub-identifier) for a plain
    // subscription and for a sink taken through GetEventSink.
    virtual HRESULT GetSubId(GUID* subId) = 0;
};

struct ISubscriptionKey;
struct IHostSubscriberList;

struct IHostEventSource : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C41D9A07-6E3B-4F58-8B2C-5A90E17D36F4}");
    virtual HRESULT GetSubscriberCount(UINT* count) = 0;
    // E_INVALIDARG past the end; subscribers in the order they joined.
    virtual HRESULT GetSubscriber(UINT index, IHostEventSubscription** subscription) = 0;
    // clang-format off
    virtual HRESULT Reserved5() = 0; virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0; virtual HRESULT Reserved9() = 0;
    // clang-format on
    // The subscribers whose registration the key matches (subscriber_list.h), in the source's order.
    virtual HRESULT FindSubscribers(ISubscriptionKey* key, IHostSubscriberList** list) = 0;  // 10
};

struct IPluginContext : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{5B7E2C90-D14A-4E3F-9A86-0F2B6C8D71E5}");
    virtual HRESULT HostCreateObject(REFCLSID clsid, REFIID iid, void** out) = 0;   // 7
    virtual HRESULT QueryHostService(REFGUID service, REFIID iid, void** out) = 0;  // 8
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT GetHostEventSource(REFIID eventIid, IHostEventSource** source) = 0;  // 10
    virtual HRESULT SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink) = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink) = 0;  // 13
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT RaiseHostEvent(REFIID eventIid, REFGUID subId, const wchar_t* text,
                                   IMVData* bag) = 0;  // 16
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT GetPluginModuleName(BSTR* name) = 0;  // 19
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT GetPluginDescriptor(IPluginDescriptor** descriptor) = 0;  // 22
};

// The plug-in object interface, under two ids on one table.
struct IPluginObject : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{E094494E-D336-492A-8037-F9581A01EC78}");
    static constexpr GUID kIid2 = com::MakeGuid("{5D206F0D-9BFE-4691-B1CE-1C7659BCAC0D}");
    virtual HRESULT Init() = 0;
    virtual HRESULT Uninit() = 0;
    // E_NOINTERFACE for an event interface the object does not serve.
    virtual HRESULT GetEventSink(REFIID eventIid, DWORD unused1, DWORD unused2, IUnknown** sink) = 0;
};
