/*
 * Keeps the host's tables of services, object classes, raise handlers and event subscriptions, and
 * answers a plug-in's calls from them. All subscriptions sit in one vector; asking for an event
 * source copies the matching ones into records, and keys, lists and CollectSinks then work on that
 * copy without the lock. One non-recursive mutex guards the tables, so methods take what they need
 * under it and call creators, handlers, sinks and plug-in objects after it is free. Where a
 * reference is dropped, a local declared before the lock guard often takes it, because locals are
 * destroyed in reverse order and the release then follows the unlock.
 */
#include "platform/host/host_context.h"

#include <algorithm>
#include <iterator>

#include "platform/host/mv_data.h"
#include "platform/host/subscriber_list.h"

namespace host {
namespace {

// The host's key for a plain filter bag: a registration matches unless a key both bags hold has
// other text in each.
class FilterBagKey final : public com::DispatchImpl<com::HostObject<ISubscriptionKey>> {
public:
    explicit FilterBagKey(IMVData* filter) : m_filter(filter) {}
    // Compares only keys that both bags hold, and only where both values read as text; a missing
    // bag on either side matches. With a registration of kind=1, room=5, a key bag of kind=1 gives
    // S_OK, while kind=2 gives S_FALSE. S_FALSE is a success code, so callers must compare with
    // S_OK and not use SUCCEEDED.
    HRESULT Match(IHostSubscriberRecord* registration) override {
        if (!registration) return E_FAIL;
        CComPtr<IMVData> mine;
        // GetFilter fails for a registration made without a filter, so that failure means no
        // restriction and counts as a match.
        if (FAILED(registration->GetFilter(&mine)) || !mine || !m_filter) return S_OK;
        for (const std::string& key : mine->Keys()) {
            if (!m_filter->Has(key.c_str())) continue;
            CMVBSTR a, b;
            const bool aText = SUCCEEDED(mine->GetStr(key.c_str(), &a));
            const bool bText = SUCCEEDED(m_filter->GetStr(key.c_str(), &b));
            if (aText && bText && a.str() != b.str()) return S_FALSE;
        }
        return S_OK;
    }

private:
    CComPtr<IMVData> m_filter;
};

// A sink handles a method when its dispatch names it; a sink without IDispatch handles every method.
HRESULT SinkAccepts(IUnknown* sink, const wchar_t* method) {
    CComPtr<IDispatch> dispatch;
    if (FAILED(sink->QueryInterface(IID_OF(IDispatch), dispatch.ppv())) || !dispatch) return S_OK;
    // GetIDsOfNames takes an array of non-const strings, hence the cast and the array of one.
    wchar_t* names[] = {const_cast<wchar_t*>(method)};
    DISPID id = -1;
    return SUCCEEDED(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id)) ? S_OK : S_FALSE;
}

// One registration as a source lists it.
class SubscriberRecord final : public com::HostObject<IHostSubscriberRecord> {
public:
    SubscriberRecord(REFGUID subId, IMVData* filter, IUnknown* sink)
        : m_subId(subId), m_filter(filter), m_sink(sink) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; } HRESULT Reserved14() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetFilter(IMVData** filter) override {
        if (!filter) return E_POINTER;
        *filter = m_filter.get();
        // The out pointer is already null here, so a caller sees both the failure and an empty
        // result. On success the caller owns the reference added below.
        if (!*filter) return E_FAIL;
        (*filter)->AddRef();
        return S_OK;
    }
    HRESULT GetSubId(GUID* subId) override {
        if (!subId) return E_POINTER;
        *subId = m_subId;
        return S_OK;
    }
    HRESULT GetSink(REFIID iid, IUnknown** sink) override {
        if (!sink) return E_POINTER;
        // The sink is never null here, since both ways of joining refuse a null one. The pointer
        // returned is the one for `iid`, although its declared type is IUnknown.
        return m_sink->QueryInterface(iid, reinterpret_cast<void**>(sink));
    }
    // Wraps the bag in a key and matches this record against it, so a bare bag and a FilterBagKey
    // follow the same rule.
    HRESULT MatchFilter(IMVData* filter) override {
        CComPtr<ISubscriptionKey> key(new FilterBagKey(filter));
        return key->Match(this);
    }
    HRESULT AcceptsMethod(const wchar_t* method) override { return SinkAccepts(m_sink, method); }

private:
    const GUID m_subId;
    CComPtr<IMVData> m_filter;
    CComPtr<IUnknown> m_sink;
};

// The answer of FindSubscribers, filled before it is handed out. An index past the end gives
// E_INVALIDARG: with two records, 0 and 1 succeed and 2 fails, so a caller can walk up from 0
// until it fails.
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

// One event interface's subscribers as they stood when GetHostEventSource ran. Later subscribing
// or unsubscribing does not change it, so it can be walked without the context's lock while sinks
// come and go.
class EventSource final : public com::HostObject<IHostEventSource> {
public:
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; } HRESULT Reserved11() override { return E_NOTIMPL; }
    // clang-format on
    HRESULT FindSubscribers(ISubscriptionKey* key, IHostSubscriberList** out) override {
        if (!key || !out) return E_POINTER;
        CComPtr<SubscriberList> list(new SubscriberList);
        for (const auto& record : m_records) {
            // Both S_FALSE and an error leave the record out. When nothing matches, the caller
            // still gets S_OK and an empty list.
            if (key->Match(record) == S_OK) list->Add(record);
        }
        *out = list.Detach();
        return S_OK;
    }
    HRESULT GetSubscriptions(std::vector<CComPtr<IHostSubscriberRecord>>* out) override {
        if (!out) return E_POINTER;
        // Appends and keeps what the vector already held, so a caller wanting only this source's
        // records passes an empty one.
        out->insert(out->end(), m_records.begin(), m_records.end());
        return S_OK;
    }
    void Add(IHostSubscriberRecord* r) { m_records.emplace_back(r); }

private:
    std::vector<CComPtr<IHostSubscriberRecord>> m_records;
};

}  // namespace

CComPtr<HostContext> HostContext::Create(std::wstring moduleName) {
    return CComPtr<HostContext>(new HostContext(std::move(moduleName)));
}

void HostContext::RegisterService(REFGUID service, IUnknown* object) {
    CComPtr<IUnknown> old;  // released outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_services.find(service);
    // The move leaves a null entry for a moment, but the code below overwrites or erases it under
    // the same lock. No reader therefore meets a null service, and QueryHostService can use what
    // it finds unchecked.
    if (it != m_services.end()) old = std::move(it->second);
    if (object) {
        m_services[service] = object;
    } else if (it != m_services.end()) {
        m_services.erase(it);
    }
}

void HostContext::RegisterObjectClass(REFCLSID clsid, Creator creator) {
    std::lock_guard lock(m_mutex);
    if (creator) m_classes[clsid] = std::move(creator);
    else m_classes.erase(clsid);
}

void HostContext::SetDescriptor(IPluginDescriptor* descriptor) {
    // Declared before the lock guard so that the replaced descriptor is released after the unlock.
    CComPtr<IPluginDescriptor> old;
    std::lock_guard lock(m_mutex);
    old = std::exchange(m_descriptor, CComPtr<IPluginDescriptor>(descriptor));
}

void HostContext::SetRaiseHandler(REFIID eventIid, RaiseHandler handler) {
    std::lock_guard lock(m_mutex);
    m_raiseHandlers[eventIid] = std::move(handler);
}

void HostContext::AddPluginObject(IPluginObject* object, std::span<const GUID> eventIids) {
    if (!object) return;
    // Sinks are gathered before the lock is taken, because GetEventSink runs the object's own
    // code, which may call back into the context. An interface for which the object gives no sink
    // is skipped.
    std::vector<Subscription> joined;
    for (const GUID& iid : eventIids) {
        CComPtr<IUnknown> sink;
        if (SUCCEEDED(object->GetEventSink(iid, 0, 0, &sink)) && sink)
            joined.push_back({iid, GUID_NULL, CComPtr<IMVData>(), std::move(sink), object});
    }
    std::lock_guard lock(m_mutex);
    m_objects.emplace_back(object);
    // The search sees entries pushed earlier in this loop too, so an interface named twice with
    // the same sink joins once. A duplicate's reference stays in `joined` and is released after
    // the unlock.
    for (Subscription& s : joined) {
        // A sink the object subscribed itself is held once; the host's end of the object removes it too.
        if (Subscription* held = FindSubscriptionLocked(s.eventIid, s.sink.get())) {
            // Only the owner changes; the subscription keeps its place, sub-identifier and filter.
            held->owner = object;
        } else {
            m_subscriptions.push_back(std::move(s));
        }
    }
}

// Call with m_mutex held. Sinks are compared by pointer value, without QueryInterface. The result
// points into the vector, so it is good only until the vector changes or the lock is released.
HostContext::Subscription* HostContext::FindSubscriptionLocked(REFIID eventIid, IUnknown* sink) {
    const auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](const Subscription& s) {
        return s.eventIid == eventIid && s.sink.get() == sink;
    });
    return it == m_subscriptions.end() ? nullptr : &*it;
}

HRESULT HostContext::UninitPluginObject(IPluginObject* object) {
    if (!object) return E_POINTER;
    {
        // Released outside the lock; the caller still holds the object.
        CComPtr<IPluginObject> held;
        // Takes the removed subscriptions out of the locked block, so their sinks are released
        // once the guard is gone.
        std::vector<Subscription> removed;
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_objects.begin(), m_objects.end(),
                                     [object](const auto& o) { return o.get() == object; });
        if (it != m_objects.end()) {
            held = std::move(*it);
            m_objects.erase(it);
        }
        // The stable partition keeps the remaining subscribers in joining order, which sources
        // promise; a plain partition could reorder them. A sink the object subscribed itself and
        // never gave through GetEventSink has no owner and stays.
        const auto gone =
            std::stable_partition(m_subscriptions.begin(), m_subscriptions.end(),
                                  [object](const Subscription& s) { return s.owner != object; });
        std::move(gone, m_subscriptions.end(), std::back_inserter(removed));
        m_subscriptions.erase(gone, m_subscriptions.end());
    }
    // Runs after the block has ended, so the mutex is free and Uninit may call the context.
    // Unsubscribing a sink already removed above just returns S_FALSE. An object that was never
    // added still gets its Uninit.
    return object->Uninit();
}

std::vector<CComPtr<IUnknown>> HostContext::CollectSinks(REFIID eventIid, REFGUID subId,
                                                         const wchar_t* method, ISubscriptionKey* key) {
    std::vector<CComPtr<IUnknown>> sinks;
    CComPtr<IHostEventSource> source;
    std::vector<CComPtr<IHostSubscriberRecord>> records;
    if (FAILED(GetHostEventSource(eventIid, &source)) || !source) return sinks;
    source->GetSubscriptions(&records);
    // Works on a snapshot, so the filters, keys and sinks called here may use the context freely.
    for (const auto& record : records) {
        GUID joined = GUID_NULL;
        if (FAILED(record->GetSubId(&joined))) continue;
        // GUID_NULL on either side is a wildcard. Raising with A takes subscribers that joined
        // with A or GUID_NULL and skips those with B; raising with GUID_NULL takes them all.
        if (subId != GUID_NULL && joined != GUID_NULL && joined != subId) continue;
        if (method && record->AcceptsMethod(method) != S_OK) continue;
        if (key && key->Match(record) != S_OK) continue;
        CComPtr<IUnknown> sink;
        // Asking for `eventIid` means each pointer returned is that interface's own, held as
        // IUnknown. A sink that does not answer for it is left out.
        if (SUCCEEDED(record->GetSink(eventIid, &sink)) && sink) sinks.push_back(std::move(sink));
    }
    return sinks;
}

// Swaps the tables into locals declared before the guard, so the references are dropped after the
// unlock and a destructor that calls the context does not deadlock. No Uninit is called here;
// objects that need it go through UninitPluginObject first. Registered object classes stay.
void HostContext::Clear() {
    std::map<GUID, CComPtr<IUnknown>> services;
    std::vector<Subscription> subscriptions;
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
        // Copied so that the creator runs unlocked and may itself create objects or query
        // services, even if its class is removed meanwhile.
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
        // This reference keeps the service alive through the QueryInterface below if another
        // thread replaces or removes it.
        object = it->second;
    }
    return object->QueryInterface(iid, out);
}

// An interface nobody subscribed to gives an empty source and S_OK, not an error. Records are
// added in the vector's order, which is the joining order.
HRESULT HostContext::GetHostEventSource(REFIID eventIid, IHostEventSource** out) {
    if (!out) return E_POINTER;
    CComPtr<EventSource> source(new EventSource);
    {
        std::lock_guard lock(m_mutex);
        for (const Subscription& s : m_subscriptions) {
            if (s.eventIid == eventIid) source->Add(new SubscriberRecord(s.subId, s.filter, s.sink));
        }
    }
    *out = source.Detach();
    return S_OK;
}

HRESULT HostContext::SubscribeHostEvent(REFIID eventIid, REFGUID subId, IMVData* filter, IUnknown* sink) {
    if (!sink) return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The first registration wins: a sink that joined with A and subscribes again with B gets S_OK
    // but stays registered under A with its first filter.
    if (FindSubscriptionLocked(eventIid, sink)) return S_OK;  // held once, however it came
    m_subscriptions.push_back({eventIid, subId, CComPtr<IMVData>(filter), CComPtr<IUnknown>(sink), nullptr});
    return S_OK;
}

HRESULT HostContext::UnsubscribeHostEvent(REFIID eventIid, IUnknown* sink) {
    std::vector<Subscription> removed;  // released outside the lock
    std::lock_guard lock(m_mutex);
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // The owner is not looked at, so this also removes a sink that joined through
        // AddPluginObject.
        if (it->eventIid == eventIid && it->sink.get() == sink) {
            removed.push_back(std::move(*it));
            it = m_subscriptions.erase(it);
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
        // The copy lets the handler run without the lock, so it can collect sinks or raise further
        // events.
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
