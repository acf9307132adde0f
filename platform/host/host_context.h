// The host's side of the plug-in context: the table of services by GUID (where host services and
// the plug-in objects the host publishes are registered), host object creation by class id, the one
// registry of event subscribers behind every event source, the module name and the descriptor of
// the plug-in. Subscribers of a source are listed in the order they joined, whether they subscribed
// or a plug-in object gave its sink through GetEventSink, and a sink is listed once for an event
// interface however often and by whichever road it came; a sub-identifier GUID_NULL matches every
// raise; the host never reads a filter bag itself, a key's Match decides.
// Thread-safe: tables are locked, and no call leaves the context while a lock is held.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_data.h"
#include "platform/host/plugin_context.h"

namespace host {

class HostContext final : public com::DispatchImpl<com::HostObject<IPluginContext>> {
public:
    using Creator = std::function<HRESULT(REFIID iid, void** out)>;
    using RaiseHandler = std::function<HRESULT(REFGUID subId, const wchar_t* text, IMVData* bag)>;

    // Creates a context holding one reference for the caller.
    static CComPtr<HostContext> Create(std::wstring moduleName);

    // Registration points. A service is any object that answers QueryInterface for its users'
    // interface; registering an id again replaces it, null (or an empty creator) removes it.
    void RegisterService(REFGUID service, IUnknown* object);
    void RegisterObjectClass(REFCLSID clsid, Creator creator);
    void SetDescriptor(IPluginDescriptor* descriptor);
    // What the host does when the plug-in raises `eventIid`; without a handler a raise does nothing.
    void SetRaiseHandler(REFIID eventIid, RaiseHandler handler);
    // A plug-in object the host drives: the context asks its GetEventSink for each of `eventIids`
    // and every sink it gives joins that source now, as a plain subscriber. Held until the host
    // lets it go.
    void AddPluginObject(IPluginObject* object, std::span<const GUID> eventIids);
    // The host's end of an object it drove: the context lets it go first, so no source lists its
    // sinks any more, then calls its Uninit. The host releases its own reference afterwards.
    HRESULT UninitPluginObject(IPluginObject* object);
    // The sinks for `eventIid` of the subscribers that joined with `subId` or with GUID_NULL (every
    // subscriber when `subId` is GUID_NULL), that handle `method` and whose registration `key`
    // matches (each when given), in the source's order: how the host itself raises an event.
    std::vector<CComPtr<IUnknown>> CollectSinks(REFIID eventIid, REFGUID subId, const wchar_t* method,
                                                ISubscriptionKey* key);
    // Host shutdown: drops every service, subscription and object the context holds.
    void Clear();

    HRESULT HostCreateObject(REFCLSID clsid, REFIID iid, void** out) override;
    HRESULT QueryHostService(REFGUID service, REFIID iid, void** out) override;
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT GetHostEventSource(REFIID eventIid, IHostEventSource** source) override;
    HRESULT SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink) override;
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink) override;
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT RaiseHostEvent(REFIID eventIid, REFGUID subId, const wchar_t* text, IMVData* bag) override;
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT GetPluginModuleName(BSTR* name) override;
    HRESULT Reserved20() override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT GetPluginDescriptor(IPluginDescriptor** descriptor) override;

private:
    explicit HostContext(std::wstring moduleName) : m_strModuleName(std::move(moduleName)) {}
    struct Subscription {
        GUID eventIid;
        GUID subId;
        CComPtr<IMVData> filter;
        CComPtr<IUnknown> sink;
        IPluginObject* owner;  // the object that gave the sink through GetEventSink; null when subscribed
    };

    // The subscription of `sink` to `eventIid`, however it came; null when there is none.
    Subscription* FindSubscriptionLocked(REFIID eventIid, IUnknown* sink);

    const std::wstring m_strModuleName;
    std::mutex m_mutex;
    std::map<GUID, CComPtr<IUnknown>> m_services;
    std::map<GUID, Creator> m_classes;
    std::vector<Subscription> m_subscriptions;  // every source's, in the order they joined
    std::map<GUID, RaiseHandler> m_raiseHandlers;
    std::vector<CComPtr<IPluginObject>> m_objects;
    CComPtr<IPluginDescriptor> m_descriptor;
};

}  // namespace host
