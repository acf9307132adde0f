/*
 * Finds the sinks for one route and puts them in calling order. CollectRouteHandlers gives the
 * event source a RouteKey, whose Match accepts or rejects a registration, then reads sink and
 * level from each record found and sorts by level. Without a context, source or list the result is
 * empty.
 */
#include "platform/host/route_handlers.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "platform/base/log.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

// Matches the registrations of one route, and those without a filter.
class RouteKey final : public com::DispatchImpl<com::HostObject<ISubscriptionKey>> {
public:
    explicit RouteKey(std::wstring route) : m_strRoute(std::move(route)) {}
    // S_OK accepts a registration and S_FALSE leaves it out. A filter whose "route" cannot be read
    // matches no route, unlike a missing filter.
    HRESULT Match(IHostSubscriberRecord* registration) override {
        if (!registration) return E_FAIL;
        CComPtr<IMVData> filter;
        if (FAILED(registration->GetFilter(&filter)) || !filter) return S_OK;
        CMVBSTR route;
        return SUCCEEDED(filter->GetStr("route", &route)) && route.str() == m_strRoute ? S_OK : S_FALSE;
    }

private:
    const std::wstring m_strRoute;
};

unsigned long LevelOf(IHostSubscriberRecord* registration) {
    CComPtr<IMVData> filter;
    CMVBSTR text;
    if (FAILED(registration->GetFilter(&filter)) || !filter || FAILED(filter->GetStr("level", &text)))
        return 0;
    const std::wstring level = text.str();
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(level.c_str(), &end, 10);
    // wcstoul stops at the first character it cannot use, so "10x" leaves `end` on the x and
    // counts as 0. An empty text needs its own test, since `end` then already stands on the
    // terminator.
    if (level.empty() || *end != L'\0') {
        vxsyslog(VXLOG_ERROR, "RouteHandlers", __LINE__, "level \"%s\" is not a number; taken as 0",
                 Util::Convert::Utf8FromWS(level).c_str());
        return 0;
    }
    return value;
}

}  // namespace

std::vector<CComPtr<IUnknown>> CollectRouteHandlers(HostContext* context, const wchar_t* route) {
    struct Handler {
        unsigned long level;
        CComPtr<IUnknown> sink;
    };
    std::vector<Handler> handlers;
    CComPtr<IHostEventSource> source;
    CComPtr<IHostSubscriberList> list;
    CComPtr<ISubscriptionKey> key(new RouteKey(route ? route : L""));
    if (!context || FAILED(context->GetHostEventSource(kNewMsgBehaviorEvent, &source)) || !source ||
        FAILED(source->FindSubscribers(key, &list)) || !list) {
        return {};
    }
    CComPtr<IHostSubscriberRecord> record;
    // The first index that GetItem refuses ends the loop.
    for (UINT i = 0; SUCCEEDED(list->GetItem(i, IID_OF(IHostSubscriberRecord), record.ppv())); ++i) {
        CComPtr<IUnknown> sink;
        if (SUCCEEDED(record->GetSink(kNewMsgBehaviorEvent, &sink)) && sink)
            handlers.push_back({LevelOf(record), std::move(sink)});
        // Lets go of this record before the next GetItem writes into the same pointer.
        record.Release();
    }
    // The sort must be stable to keep handlers of one level in the list's order.
    std::stable_sort(handlers.begin(), handlers.end(),
                     [](const Handler& a, const Handler& b) { return a.level < b.level; });
    std::vector<CComPtr<IUnknown>> sinks;
    for (Handler& h : handlers) sinks.push_back(std::move(h.sink));
    return sinks;
}

}  // namespace host
