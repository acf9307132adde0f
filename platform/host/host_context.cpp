#include "platform/host/host_context.h"

#include <algorithm>

#include "platform/host/mv_data.h"
#include "platform/host/subscriber_list.h"

namespace host {
namespace {

// The filter of a subscription excludes a caller's filter when a key both hold has other text.
bool FiltersAgree(IMVData* mine, IMVData* theirs) {
    if (!mine || !theirs) return true;
    for (const std::string& key : mine->Keys()) {
        if (!theirs->Has(key.c_str())) continue;
        CMVBSTR a, b;
        const bool aText = SUCCEEDED(mine->GetStr(key.c_str(), &a));
        const bool bText = SUCCEEDED(theirs->GetStr(key.c_str(), &b));
        if (aText && bText && a.str() != b.str()) return false;
    }
    return true;
}

// A sink handles a method when its dispatch names it; a sink without IDispatch handles every method.
HRESULT SinkAccepts(IUnknown* sink, const wchar_t* method) {
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(IID_OF(IDispatch), dispatch.ppv())) || !dispatch) return S_OK;
    wchar_t* names[] = {const_cast<wchar_t*>(method)};
    DISPID id = -1;
    return SUCCEEDED(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id)) ? S_OK : S_FALSE;
}

// A subscriber of one source: an explicit subscription, or the sink a plug-in object gave for the
// source's id through GetEventSink (no sub-identifier, no filter).
class SinkSubscription final : public com::HostObject<IHostEventSubscription> {
public:
    SinkSubscription(REFGUID subId, IMVData* filter, IUnknown* sink)
        : m_subId(subId), m_filter(filter), m_sink(sink) {}
    HRESULT AcceptsMethod(const wchar_t* method) override { return SinkAccepts(m_sink, method); }
    HRESULT MatchFilter(IMVData* filter) override { return FiltersAgree(m_filter, filter) ? S_OK : S_FALSE; }
    HRESULT GetSink(REFIID iid, IUnknown** sink) override {
        return m_sink->QueryInterface(iid, reinterpret_cast<void**>(sink));
    }
    IMVData* Filter() override { return m_filter.get(); }
    HRESULT GetSubId(GUID* subId) override {
        if (!subId) return E_POINTER;
        *subId = m_subId;
        return S_OK;
    }

private:
    const GUID m_subId;
    CComPtr<IMVData> m_filter;
    CComPtr<IUnknown> m_sink;
};

// A subscriber as a key sees it.
class SubscriberRecord final : public com::HostObject<IHostSubscriberRecord> {
public:
    explicit SubscriberRecord(IHostEventSubscription* s) : m_subscription(s) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetFilter(IMVData** filter) override {
        if (!filter) return E_POINTER;
        *filter = m_subscription->Filter();
        if (!*filter) return E_FAIL;
        (*filter)->AddRef();
        return S_OK;
    }
    HRESULT GetSink(REFIID iid, IUnknown** sink) override { return m_subscription->GetSink(iid, sink); }

private:
    CComPtr<IHostEventSubscription> m_subscription;
};

class SubscriberList final : public com::HostObject<IHostSubscriberList> {
public:
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; } HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; } HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetItem(UINT index, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index >= m_records.size()) return E_INVALIDARG;
        return m_records[index]->QueryInterface(iid, out);
    }
    void Add(IHostSubscriberRecord* r) { m_records.emplace_back(r); }

private:
    std::vector<CComPtr<IHostSubscriberRecord>> m_records;
};

// A snapshot of a source's subscribers, taken when the plug-in asks for the source.
class EventSource final : public com::HostObject<IHostEventSource> {
public:
    // clang-format off
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT FindSubscribers(ISubscriptionKey* key, IHostSubscriberList** out) override {
        if (!key || !out) return E_POINTER;
        CComPtr<SubscriberList> list(new SubscriberList);
        for (const auto& s : m_subscribers) {
            CComPtr<IHostSubscriberRecord> record(new SubscriberRecord(s));
            if (key->Match(record) == S_OK) list->Add(record);
        }
        *out = list.Detach();
        return S_OK;
    }
    HRESULT GetSubscriberCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(m_subscribers.size());
        return S_OK;
    }
    HRESULT GetSubscriber(UINT index, IHostEventSubscription** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index >= m_subscribers.size()) return E_INVALIDARG;
        *out = m_subscribers[index].get();
        (*out)->AddRef();
        return S_OK;
    }
    void Add(IHostEventSubscription* s) { m_subscribers.emplace_back(s); }

private:
    std::vector<CComPtr<IHostEventSubscription>> m_subscribers;
};

}  // namespace

CComPtr<HostContext> HostContext::Create(std::wstring moduleName) {
    return CComPtr<HostContext>(new HostContext(std::move(moduleName)));
}

void HostContext::RegisterService(REFGUID service, IUnknown* object) {
    CComPtr<IUnknown> old;  // released outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_services.find(service);
    if (it != m_services.end()) old = std::move(it->second);
    if (object) {
        m_services[service] = object;
    } else if (it != m_services.end()) {
        m_services.erase(it);
    }
}

void HostContext::RegisterObjectClass(REFCLSID clsid, Creator creator) {
    std::lock_guard lock(m_mutex);
    m_classes[clsid] = std::move(creator);
}

void HostContext::SetDescriptor(IPluginDescriptor* descriptor) {
    CComPtr<IPluginDescriptor> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_descriptor, CComPtr<IPluginDescriptor>(descriptor));
}

void HostContext::SetRaiseHandler(REFIID eventIid, RaiseHandler handler) {
    std::lock_guard lock(m_mutex);
    m_raiseHandlers[eventIid] = std::move(handler);
}

void HostContext::AddPluginObject(IPluginObject* object) {
    if (!object) return;
    std::lock_guard lock(m_mutex);
    m_objects.emplace_back(object);
}

HRESULT HostContext::UninitPluginObject(IPluginObject* object) {
    if (!object) return E_POINTER;
    {
        CComPtr<IPluginObject> held;  // released outside the lock; the caller still holds one
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_objects.begin(), m_objects.end(),
                                     [object](const auto& o) { return o.get() == object; });
        if (it != m_objects.end()) {
            held = std::move(*it);
            m_objects.erase(it);
        }
    }
    return object->Uninit();
}

std::vector<CComPtr<IUnknown>> HostContext::CollectSinks(REFIID eventIid, REFGUID subId,
                                                         const wchar_t* method, IMVData* filter) {
    std::vector<CComPtr<IUnknown>> sinks;
    CComPtr<IHostEventSource> source;
    if (FAILED(GetHostEventSource(eventIid, &source)) || !source) return sinks;
    UINT count = 0;
    source->GetSubscriberCount(&count);
    for (UINT i = 0; i < count; ++i) {
        CComPtr<IHostEventSubscription> subscription;
        GUID joined = GUID_NULL;
        if (FAILED(source->GetSubscriber(i, &subscription)) || !subscription ||
            FAILED(subscription->GetSubId(&joined))) {
            continue;
        }
        if (subId != GUID_NULL && joined != GUID_NULL && joined != subId) continue;
        if (method && subscription->AcceptsMethod(method) != S_OK) continue;
        if (filter && subscription->MatchFilter(filter) != S_OK) continue;
        CComPtr<IUnknown> sink;
        if (SUCCEEDED(subscription->GetSink(eventIid, &sink)) && sink) sinks.push_back(std::move(sink));
    }
    return sinks;
}

void HostContext::Clear() {
    std::map<GUID, CComPtr<IUnknown>> services;
    std::map<GUID, std::vector<Subscription>> subscriptions;
    std::vector<CComPtr<IPluginObject>> objects;
    CComPtr<IPluginDescriptor> descriptor;
    std::lock_guard lock(m_mutex);
    services.swap(m_services);
    subscriptions.swap(m_subscriptions);
    objects.swap(m_objects);
    descriptor = std::exchange(m_descriptor, CComPtr<IPluginDescriptor>());
    m_raiseHandlers.clear();
}

HRESULT HostContext::HostCreateObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Creator creator;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_classes.find(clsid);
        if (it == m_classes.end()) return CLASS_E_CLASSNOTAVAILABLE;
        creator = it->second;
    }
    return creator(iid, out);
}

HRESULT HostContext::QueryHostService(REFGUID service, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<IUnknown> object;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_services.find(service);
        if (it == m_services.end()) return E_NOINTERFACE;
        object = it->second;
    }
    return object->QueryInterface(iid, out);
}

HRESULT HostContext::GetHostEventSource(REFIID eventIid, IHostEventSource** out) {
    if (!out) return E_POINTER;
    CComPtr<EventSource> source(new EventSource);
    std::vector<CComPtr<IPluginObject>> objects;
    {
        std::lock_guard lock(m_mutex);
        for (const Subscription& s : m_subscriptions[eventIid])
            source->Add(new SinkSubscription(s.subId, s.filter, s.sink));
        objects = m_objects;
    }
    for (const auto& object : objects) {
        CComPtr<IUnknown> sink;
        if (SUCCEEDED(object->GetEventSink(eventIid, 0, 0, &sink)) && sink)
            source->Add(new SinkSubscription(GUID_NULL, nullptr, sink));
    }
    *out = source.Detach();
    return S_OK;
}

HRESULT HostContext::SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink) {
    if (!sink) return E_POINTER;
    std::lock_guard lock(m_mutex);
    m_subscriptions[eventIid].push_back({subId, CComPtr<IMVData>(filter), CComPtr<IUnknown>(sink)});
    return S_OK;
}

HRESULT HostContext::UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink) {
    std::vector<Subscription> removed;
    std::lock_guard lock(m_mutex);
    auto& list = m_subscriptions[eventIid];
    for (auto it = list.begin(); it != list.end();) {
        if (it->sink.get() == sink) {
            removed.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return removed.empty() ? S_FALSE : S_OK;
}

HRESULT HostContext::RaiseHostEvent(REFIID eventIid, REFGUID subId, const wchar_t* text, IMVData* bag) {
    RaiseHandler handler;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_raiseHandlers.find(eventIid);
        if (it == m_raiseHandlers.end()) return S_OK;
        handler = it->second;
    }
    return handler(subId, text, bag);
}

HRESULT HostContext::GetPluginModuleName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(m_strModuleName.data(), static_cast<uint32_t>(m_strModuleName.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT HostContext::GetPluginDescriptor(IPluginDescriptor** out) {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *out = m_descriptor.get();
    if (!*out) return E_NOINTERFACE;
    (*out)->AddRef();
    return S_OK;
}

}  // namespace host
