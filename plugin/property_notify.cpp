/*
 * Passes the engine's data-point events on to the NEXPushEvents subscribers whose filter fits. The
 * host gets the event sink from GetEventSink, and Init binds that sink to OnRecv and OnACKDPMsg.
 * Both split the array into single points and, for each one, build a key from device and property;
 * the host's subscriber search then runs Match on the registrations. Uninit cuts the sink off
 * again.
 */
#include "plugin/property_notify.h"

#include <cwchar>

#include "platform/com/module.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"

namespace plugin {
namespace {

constexpr const char* kTag = "CNEXPropertyNotify";

// Compares whole texts, not prefixes or numbers: "4" does not match "42", and neither does "042".
bool PartMatches(const std::wstring& filter, const std::wstring& mine) {
    return filter.empty() || filter == L"*" || filter == mine;
}

// Calls `call` with the sink of every NEXPushEvents subscriber that the key of (din, property) matches.
template <class Call>
void ForEachMatchingSink(uint64_t din, uint32_t propertyId, Call&& call) {
    CComPtr<IHostEventSource> source;
    // Without a context or event source there is nobody to call, and the event handler still
    // reports success.
    if (!GetHostEventSource(IID_OF(NEXPushEvents), source) || !source) return;
    CComPtr<ISubscriptionKey> key(new com::ComObject<PropertySubscriptionKey>(din, propertyId));
    CComPtr<IHostSubscriberList> list;
    if (FAILED(source->FindSubscribers(key, &list)) || !list) return;
    // The list is read without asking for a count: the first index that fails or gives a null
    // record ends the walk.
    for (UINT i = 0;; ++i) {
        CComPtr<IHostSubscriberRecord> record;
        if (FAILED(list->GetItem(i, IID_OF(IHostSubscriberRecord), record.ppv())) || !record) return;
        CComPtr<IUnknown> unknown;
        CComPtr<NEXPushEvents> sink;
        // A record without a usable sink is skipped, and the walk goes on to the next one.
        if (SUCCEEDED(record->GetSink(IID_OF(NEXPushEvents), &unknown)) && unknown &&
            SUCCEEDED(unknown.QueryInterface(sink)) && sink) {
            call(sink.get());
        }
    }
}

}  // namespace

PropertySubscriptionKey::PropertySubscriptionKey(uint64_t din, uint32_t propertyId) {
    // The longest uint64 has 20 digits, so 32 characters hold it with its terminator.
    wchar_t text[32];
    std::swprintf(text, 32, L"%llu", static_cast<unsigned long long>(din));
    m_strDin = text;
    std::swprintf(text, 32, L"%u", propertyId);
    m_strPropertyId = text;
}

void* PropertySubscriptionKey::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IID_OF(ISubscriptionKey) || iid == IID_OF(IDispatch)) {
        return static_cast<ISubscriptionKey*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT PropertySubscriptionKey::Match(IHostSubscriberRecord* registration) {
    CheckOnMainThread(kTag, "PropertySubscriptionKey::Match");
    if (!registration) return E_FAIL;
    CComPtr<IMVData> filter;
    // A registration without a filter, or with an empty "info", matches nothing; to hear every
    // point a subscriber must register an entry with empty or "*" parts.
    if (FAILED(registration->GetFilter(&filter)) || !filter) return S_FALSE;
    CComPtr<IMVArray> info;
    if (FAILED(filter->GetArray("info", &info)) || !info || !info->GetCount()) return S_FALSE;
    for (uint32_t i = 0; i < info->GetCount(); ++i) {
        CComPtr<IMVData> entry;
        if (FAILED(info->GetItem(i, &entry)) || !entry) continue;
        // Both parts must match within the same entry, and one such entry is enough. With entries
        // (42, 7) and (43, 8), the key (42, 8) matches neither.
        if (PartMatches(Util::Data::GetMVDataStr(entry, "din").str(), m_strDin) &&
            PartMatches(Util::Data::GetMVDataStr(entry, "propertyid").str(), m_strPropertyId)) {
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT PropertySubscriptionKey::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

void* CNEXPropertyNotify::Cast(REFIID iid) {
    if (iid == IID_OF(IUnknown) || iid == IPluginObject::kIid || iid == IPluginObject::kIid2 ||
        iid == IID_OF(IDispatch)) {
        return static_cast<IPluginObject*>(this);
    }
    if (iid == IID_OF(IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
}

HRESULT CNEXPropertyNotify::Init() {
    CheckOnMainThread(kTag, "CNEXPropertyNotify::Init");
    m_sink->Bind<0>(&CNEXPropertyNotify::OnRecv);
    m_sink->Bind<1>(&CNEXPropertyNotify::OnACKDPMsg);
    return S_OK;
}

HRESULT CNEXPropertyNotify::Uninit() {
    CheckOnMainThread(kTag, "CNEXPropertyNotify::Uninit");
    // The host may still hold the sink from GetEventSink; once the handlers are released, its
    // OnRecv returns E_NOTIMPL and no longer gets here.
    m_sink->ReleaseHandlers();
    return S_OK;
}

HRESULT CNEXPropertyNotify::GetEventSink(REFIID eventIid, DWORD, DWORD, IUnknown** sink) {
    CheckOnMainThread(kTag, "CNEXPropertyNotify::GetEventSink");
    if (!sink) return E_POINTER;
    *sink = nullptr;
    // The result is already null here, so a refused interface leaves the caller no stale pointer.
    // On success the AddRef below gives the caller a reference that it must release.
    if (eventIid != IID_OF(NEXDataPointEvents)) return E_NOINTERFACE;
    *sink = m_sink.Sink();
    (*sink)->AddRef();
    return S_OK;
}

HRESULT CNEXPropertyNotify::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CNEXPropertyNotify::OnRecv(IMVData* inst, BSTR apiName, IMVArray* points) {
    CheckOnMainThread(kTag, "CNEXPropertyNotify::OnRecv");
    if (!inst || !points || !points->GetCount()) return E_INVALIDARG;
    // If the read writes nothing, din stays 0, and the points then match filters whose "din" is
    // empty, "*" or "0".
    uint64_t din = 0;
    inst->GetUInt64("u64TargetId", &din);
    for (uint32_t i = 0; i < points->GetCount(); ++i) {
        CComPtr<IMVData> point;
        // An unreadable element is passed over; the points after it are still delivered.
        if (FAILED(points->GetItem(i, &point)) || !point) continue;
        uint32_t propertyId = 0;
        point->GetDWord("dwPropertyId", &propertyId);
        // Subscribers are looked up anew for every point, so one subscriber may get some points of
        // an array and not others, in array order. What the sinks return does not change the
        // result.
        ForEachMatchingSink(din, propertyId,
                            [&](NEXPushEvents* sink) { sink->OnRecvDataPoint(inst, apiName, point); });
    }
    return S_OK;
}

// Differs from OnRecv in that the device comes as an argument; it serves both as the key's din and
// as the value handed to the sinks.
HRESULT CNEXPropertyNotify::OnACKDPMsg(uint64_t from, uint32_t kind, uint32_t cookie, IMVArray* points) {
    CheckOnMainThread(kTag, "CNEXPropertyNotify::OnACKDPMsg");
    if (!points || !points->GetCount()) return E_INVALIDARG;
    for (uint32_t i = 0; i < points->GetCount(); ++i) {
        CComPtr<IMVData> point;
        if (FAILED(points->GetItem(i, &point)) || !point) continue;
        uint32_t propertyId = 0;
        point->GetDWord("dwPropertyId", &propertyId);
        ForEachMatchingSink(from, propertyId,
                            [&](NEXPushEvents* sink) { sink->OnAckDataPoint(from, kind, cookie, point); });
    }
    return S_OK;
}

}  // namespace plugin
