/*
 * Joins eight handlers, seven with a route filter and one through a plug-in object, and checks the
 * order in which each route's sinks come back. Each handler has a one-letter name, so a whole
 * order can be compared as one string.
 */
#include "platform/host/route_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_data.h"

namespace {

// Adds no method to IUnknown, since the test looks only at which sinks come back and calls none of
// them.
struct INewMsgBehavior : IUnknown {
    static constexpr GUID kIid = host::kNewMsgBehaviorEvent;
};

class Handler final : public com::HostObject<INewMsgBehavior> {
public:
    explicit Handler(char n) : name(n) {}
    const char name;
};

// A plug-in object whose GetEventSink hands out its handler: no filter, every route.
class WindowManager final : public com::DispatchImpl<com::HostObject<IPluginObject>> {
public:
    explicit WindowManager(Handler* h) : m_handler(h) {}
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    HRESULT GetEventSink(REFIID iid, DWORD, DWORD, IUnknown** sink) override {
        *sink = nullptr;
        if (iid != host::kNewMsgBehaviorEvent) return E_NOINTERFACE;
        *sink = static_cast<INewMsgBehavior*>(m_handler.get());
        (*sink)->AddRef();
        return S_OK;
    }

private:
    // Keeps the handler alive after the joining loop has dropped its own reference.
    CComPtr<Handler> m_handler;
};

CComPtr<IMVData> RouteFilter(const wchar_t* route, const wchar_t* level) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetStr("route", route);
    bag->SetStr("level", level);
    return bag;
}

TEST(RouteHandlersTest, ARoutesHandlersComeByLevelThenJoiningOrder) {
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    struct Joining {
        char name;
        const wchar_t* route;  // null: a plug-in object's sink
        const wchar_t* level;
    };
    const Joining joinings[] = {
        {'a', L"device", L"10"},
        {'b', L"device", L"1"},
        {'c', L"TrayMsgBoxRoute", L"100"},
        {'w', nullptr, nullptr},
        {'d', L"device", L"10"},
        {'e', L"device", L"2"},
        {'f', L"TrayIconFactoryRoute", L"100"},
        {'g', L"device", L"high"},
    };
    for (const Joining& j : joinings) {
        CComPtr<Handler> handler(new Handler(j.name));
        if (j.route) {
            context->SubscribeHostEvent(host::kNewMsgBehaviorEvent, GUID_NULL, RouteFilter(j.route, j.level),
                                        static_cast<INewMsgBehavior*>(handler.get()));
        } else {
            const GUID asked[] = {host::kNewMsgBehaviorEvent};
            context->AddPluginObject(CComPtr<IPluginObject>(new WindowManager(handler)), asked);
        }
    }
    struct Case {
        const wchar_t* route;
        std::string order;
    };
    // For "device", w has no filter and g's level is not a number, so both count as 0 and keep
    // their joining order; b follows at 1, e at 2, then a and d at 10. Levels compare as numbers:
    // as texts, "10" would come before "2".
    const Case cases[] = {
        {L"device", "wgbead"},  // a level that is no number counts as 0
        {L"TrayIconFactoryRoute", "wf"},
        {L"TrayMsgBoxRoute", "wc"},
        {L"unknown", "w"},
    };
    for (const Case& c : cases) {
        std::string order;
        // The casts go back through INewMsgBehavior, the base the sinks were handed out as, and
        // then down to Handler. That holds because the test joins only Handler objects.
        for (const auto& sink : host::CollectRouteHandlers(context, c.route))
            order += static_cast<Handler*>(static_cast<INewMsgBehavior*>(sink.get()))->name;
        EXPECT_EQ(order, c.order) << Util::Convert::Utf8FromWS(c.route);
    }
    context->Clear();
}

}  // namespace
