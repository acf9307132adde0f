/*
 * Runs the plug-in's host wrappers against a real host::HostContext. The fixture publishes one
 * context as the process-wide one; the tests set it up directly with subscriptions, plug-in
 * objects, a raise handler and an object class, then call the plugin functions and check what
 * comes back. Subscriber collection is checked for order, filtering and refusals. MethodNameOf
 * needs no context and is tested without the fixture.
 */
#include "plugin/host_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_context.h"
#include "platform/host/mv_data.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace {

constexpr GUID kRaised = com::MakeGuid("{5EDAAA14-0000-4000-8000-000000000001}");

// A plug-in object that serves the timer interface through GetEventSink, or nothing.
class PluginObject final : public com::DispatchImpl<com::HostObject<IPluginObject>> {
public:
    explicit PluginObject(bool serves) : m_bServes(serves), m_sink(this) {}
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override { return S_OK; }
    // Clears the result before it can refuse, so a caller is not left with a stale pointer. On
    // success the caller gets a reference of its own, which it must release.
    HRESULT GetEventSink(REFIID iid, DWORD, DWORD, IUnknown** sink) override {
        if (!sink) return E_POINTER;
        *sink = nullptr;
        if (!m_bServes || iid != IID_OF(IMVTimerCallback)) return E_NOINTERFACE;
        *sink = m_sink.Sink();
        (*sink)->AddRef();
        return S_OK;
    }
    // Borrowed, without a reference: the tests use it only to compare addresses.
    IMVTimerCallback* Sink() const { return m_sink.Sink(); }

private:
    const bool m_bServes;
    // Nothing is bound to it, as the tests need only the sink's identity and never fire the timer
    // through it.
    plugin::EventDelegateHolder<PluginObject, plugin::TimerForwarder> m_sink;
};

class TimerSink final : public com::HostObject<IMVTimerCallback> {
public:
    HRESULT OnTimer(uint32_t) override { return S_OK; }
};

// Serves both as a subscription's filter and as the filter given to the collector, which match
// when their routes are equal.
CComPtr<IMVData> RouteBag(const wchar_t* route) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetStr("route", route);
    return bag;
}

class HostContextTest : public ::testing::Test {
protected:
    void SetUp() override { plugin::SetHostContext(m_context); }
    // The global is process-wide, so it is cleared before the next test. Its reference goes first,
    // and the context is emptied while the fixture still holds it.
    void TearDown() override {
        plugin::SetHostContext(nullptr);
        m_context->Clear();
    }
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
};

TEST_F(HostContextTest, CollectsSinksInSourceOrderThatTheFilterAllows) {
    CComPtr<TimerSink> device(new TimerSink), other(new TimerSink), unfiltered(new TimerSink);
    const GUID iid = IID_OF(IMVTimerCallback);
    m_context->SubscribeHostEvent(iid, GUID_NULL, RouteBag(L"device"), device);
    m_context->SubscribeHostEvent(iid, GUID_NULL, RouteBag(L"other"), other);
    m_context->SubscribeHostEvent(iid, GUID_NULL, nullptr, unfiltered);
    CComPtr<PluginObject> serving(new PluginObject(true)), silent(new PluginObject(false));
    const GUID asked[] = {iid};
    // Added ahead of the serving object, so its E_NOINTERFACE also shows that a refusal does not
    // stop the walk.
    m_context->AddPluginObject(silent, asked);
    m_context->AddPluginObject(serving, asked);

    std::vector<CComPtr<IMVTimerCallback>> sinks;
    plugin::CollectEventSubscribers(sinks, RouteBag(L"device"), L"OnTimer(id)");
    std::vector<IMVTimerCallback*> got;
    for (const auto& s : sinks) got.push_back(s.get());
    // Of five candidates, "other" fails the filter and the silent object gives no sink. The rest
    // keep the order they were added, and the subscription without a filter bag passes.
    EXPECT_EQ(got, (std::vector<IMVTimerCallback*>{device.get(), unfiltered.get(), serving->Sink()}));

    // Without a filter every subscriber that gives a sink is listed; unsubscribed ones are gone.
    EXPECT_TRUE(plugin::UnsubscribeHostEvent(iid, device));
    // The collector appends to its vector, so the first results must go before the count.
    sinks.clear();
    plugin::CollectEventSubscribers(sinks, nullptr, nullptr);
    // With the device sink gone and no filter, this leaves `other`, `unfiltered` and the serving
    // object's sink; the silent object still gives none.
    EXPECT_EQ(sinks.size(), 3u);
    // Another interface id has none of them.
    std::vector<CComPtr<PluginStartupEvents>> none;
    plugin::CollectEventSubscribers(none, nullptr, L"OnPluginStartup");
    EXPECT_TRUE(none.empty());
}

TEST_F(HostContextTest, RaisesReachTheHostsHandlerAndObjectsComeFromTheirClass) {
    std::wstring raisedText;
    uint32_t uin = 0;
    // The handler captures this test's locals by reference, so events of this id may be raised
    // only while the test body runs.
    m_context->SetRaiseHandler(kRaised, [&](REFGUID, const wchar_t* text, IMVData* bag) {
        raisedText = text;
        bag->GetDWord("dwUin", &uin);
        return S_OK;
    });
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetDWord("dwUin", 10001);
    EXPECT_TRUE(plugin::RaiseHostEvent(kRaised, GUID_NULL, L"default", bag));
    EXPECT_EQ(raisedText, L"default");
    EXPECT_EQ(uin, 10001u);

    // The interface's id doubles as the class id here. QueryInterface gives `out` its own
    // reference, so the object outlives `made`.
    m_context->RegisterObjectClass(IID_OF(IMVData), [](REFIID iid, void** out) {
        CComPtr<IMVData> made;
        Util::Data::CreateMVData(&made);
        return made->QueryInterface(iid, out);
    });
    CComPtr<IMVData> created;
    EXPECT_TRUE(plugin::HostCreateObject(IID_OF(IMVData), created));
    EXPECT_TRUE(created);
    CComPtr<IMVArray> unknown;
    // No class is registered under this id, so the host's failure comes back as false.
    EXPECT_FALSE(plugin::HostCreateObject(IID_OF(IMVArray), unknown));
}

TEST(MethodNameTest, IsTheTextBeforeTheParenthesis) {
    EXPECT_EQ(plugin::MethodNameOf(L"OnCloseWnd(m_u64Din)"), L"OnCloseWnd");
    EXPECT_EQ(plugin::MethodNameOf(L"OnPluginStartup"), L"OnPluginStartup");
    EXPECT_EQ(plugin::MethodNameOf(L""), L"");
    // 600 characters are cut to 511.
    EXPECT_EQ(plugin::MethodNameOf(std::wstring(600, L'a').c_str()).size(), 511u);
}

}  // namespace
