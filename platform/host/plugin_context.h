// The interfaces between the host and a plug-in: the plug-in context the host hands to the plug-in's
// bridge, the plug-in descriptor, event sources with their subscriptions, the bridge, and the
// plug-in object interface that every host-driven plug-in object carries. Operations are in the
// host's slot order; unused slots keep their place. Implementations say their own threading.
#pragma once

#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "platform/host/subscriber_list.h"

struct IMVData;

struct IPluginDescriptor : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{3F0B7C5E-2A84-4D19-9E61-C7D2A05B84F3}");
    // The host's slot 51: fills `info` with the plug-in's fields as a string bundle.
    virtual HRESULT FillInfo(IMVData* info) = 0;
};

// An event source: the subscribers of one event interface id, in the order they joined, as a
// snapshot taken when it was asked for. It is listed two ways, both over the same registrations
// (subscriber_list.h): all of them (slot 12), or those a caller's key matches (slot 10).
struct IHostEventSource : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{C41D9A07-6E3B-4F58-8B2C-5A90E17D36F4}");
    // clang-format off
    virtual HRESULT Reserved3() = 0; virtual HRESULT Reserved4() = 0; virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0; virtual HRESULT Reserved7() = 0; virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    // clang-format on
    // The subscribers whose registration the key matches (the host calls the key's Match with each).
    virtual HRESULT FindSubscribers(ISubscriptionKey* key, IHostSubscriberList** list) = 0;  // 10
    virtual HRESULT Reserved11() = 0;
    // Appends every subscription, each with a reference, to `out`.
    virtual HRESULT GetSubscriptions(std::vector<CComPtr<IHostSubscriberRecord>>* out) = 0;  // 12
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

// The plug-in's bridge: the first plug-in object the host creates, through which it hands over its
// context before any other object needs services.
struct INEXPluginHostBridge : IDispatch {
    static constexpr GUID kIid = com::MakeGuid("{AC92728F-C7A3-4CA4-A12A-7878897B8BF8}");
    virtual HRESULT Initialize(IPluginContext* context, DWORD unused) = 0;  // 7
    virtual HRESULT Uninitialize() = 0;                                     // 8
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
