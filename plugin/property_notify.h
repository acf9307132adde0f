// Data-point notification: CNEXPropertyNotify receives the engine's data-point events (as the
// host's subscriber of NEXDataPointEvents) and calls, for each single data point, the subscribers of
// NEXPushEvents whose registration filter names that device and property id; PropertySubscriptionKey
// is the key the host asks to compare itself with each registration. Main thread only, checked in
// debug builds.
#pragma once

#include <string>

#include "platform/host/plugin_context.h"
#include "platform/host/subscriber_list.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"

namespace plugin {

// A subscriber's filter: an array "info" of records with "din" and "propertyid" as decimal texts;
// empty or "*" matches any.
class PropertySubscriptionKey : public com::DispatchImpl<ISubscriptionKey>,
                                public IProvideClassInfo,
                                public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{635F636A-AEB8-4B4D-824E-8D67717BFF53}");

    PropertySubscriptionKey() = default;
    PropertySubscriptionKey(uint64_t din, uint32_t propertyId);

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    // S_OK on a match, S_FALSE otherwise, E_FAIL for a null registration.
    HRESULT Match(IHostSubscriberRecord* registration) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

private:
    std::wstring m_strDin;
    std::wstring m_strPropertyId;
};

class CNEXPropertyNotify : public com::DispatchImpl<IPluginObject>,
                           public IProvideClassInfo,
                           public com::ObjectRoot {
public:
    static constexpr GUID kClsid = com::MakeGuid("{B5A791FE-2360-44AE-80B3-3E71F4BB280E}");

    HRESULT QueryInterface(REFIID iid, void** out) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;
    void* Cast(REFIID iid);

    HRESULT Init() override;
    HRESULT Uninit() override;
    HRESULT GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) override;
    HRESULT GetClassInfo(ITypeInfo** info) override;

    HRESULT OnRecv(IMVData* inst, BSTR apiName, IMVArray* points);
    HRESULT OnACKDPMsg(uint64_t from, uint32_t kind, uint32_t cookie, IMVArray* points);

private:
    EventDelegateHolder<CNEXPropertyNotify, DataPointEventsForwarder> m_sink{this};
};

}  // namespace plugin
