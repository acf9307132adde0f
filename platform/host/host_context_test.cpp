/*
 * Drives a HostContext with small plug-in objects and sinks and checks which sinks it then lists
 * for an event interface. A sink comes in through SubscribeHostEvent, or through an object's
 * GetEventSink once the object is added, and goes out by UnsubscribeHostEvent or
 * UninitPluginObject. The tests compare raw IUnknown pointers, so expected sinks have to stay
 * referenced meanwhile, and the order of the lists counts too. The fixture's live-object counter
 * shows whether the context let go of its references.
 */
#include "platform/host/host_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/host_subscriber.h"
#include "platform/host/mv_data.h"

namespace {

struct IDeviceEvents : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{CE107A0E-B628-40AB-9D39-27522A2959CB}");
    virtual HRESULT OnAdminUnBind() = 0;
};

// The names given to the base decide for which methods the sink is collected. With no names it is
// still listed when the caller gives no method, which the registry test relies on.
class DeviceSink final : public host::Subscriber<IDeviceEvents> {
public:
    explicit DeviceSink(std::vector<const wchar_t*> names) : Subscriber(std::move(names)) {}
    HRESULT OnAdminUnBind() override { return S_OK; }
};

// A driven plug-in object that hands out one sink for IDeviceEvents and counts what the host does.
class DrivenObject final : public com::DispatchImpl<com::HostObject<IPluginObject>> {
public:
    // The counter is held by reference and has to outlive the object. It goes up here and down in
    // the destructor, so a reference kept too long shows as a count that is too high.
    DrivenObject(IUnknown* sink, int& alive) : m_sink(sink), m_alive(alive) { ++m_alive; }
    ~DrivenObject() override { --m_alive; }
    HRESULT Init() override { return S_OK; }
    HRESULT Uninit() override {
        ++m_nUninits;
        return S_OK;
    }
    // Clears the out pointer first, so a refusal leaves null there. On success the raw pointer
    // gets its own AddRef, because the caller releases what it receives; without it that release
    // would use up the reference m_sink holds.
    HRESULT GetEventSink(REFIID iid, DWORD, DWORD, IUnknown** sink) override {
        *sink = nullptr;
        if (iid != IID_OF(IDeviceEvents) || !m_sink) return E_NOINTERFACE;
        *sink = m_sink.get();
        (*sink)->AddRef();
        return S_OK;
    }
    int m_nUninits = 0;

private:
    CComPtr<IUnknown> m_sink;
    int& m_alive;
};

const GUID kServed[] = {IID_OF(IDeviceEvents)};

CComPtr<IUnknown> Sink(std::vector<const wchar_t*> names) {
    return CComPtr<IUnknown>(static_cast<IDeviceEvents*>(new DeviceSink(std::move(names))));
}

class HostContextTest : public ::testing::Test {
protected:
    void TearDown() override { m_context->Clear(); }
    // Keeps the order in which CollectSinks lists the sinks. The pointers carry no reference: they
    // are valid as long as the test or the context holds the sinks.
    std::vector<IUnknown*> Collect(REFGUID subId, const wchar_t* method) {
        std::vector<IUnknown*> got;
        for (const auto& sink : m_context->CollectSinks(IID_OF(IDeviceEvents), subId, method, nullptr))
            got.push_back(sink.get());
        return got;
    }
    // Objects the context holds go at TearDown's Clear, so their count outlives the test body.
    int m_nAlive = 0;
    // Declared after m_nAlive and so destroyed before it: an object let go that late can still
    // count itself down.
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
};

TEST_F(HostContextTest, AnObjectIsLetGoAtItsUninitAndItsSinkIsNoLongerCollected) {
    const CComPtr<IUnknown> kept = Sink({L"OnAdminUnBind"});
    CComPtr<DrivenObject> stays(new DrivenObject(kept, m_nAlive));
    m_context->AddPluginObject(stays, kServed);
    // If the context kept one reference per round, m_nAlive would be 101 at the end instead of 1.
    for (int i = 0; i < 100; ++i) {
        CComPtr<DrivenObject> object(new DrivenObject(Sink({L"OnAdminUnBind"}), m_nAlive));
        m_context->AddPluginObject(object, kServed);
        object->Init();
        EXPECT_EQ(m_context->UninitPluginObject(object), S_OK);
        EXPECT_EQ(object->m_nUninits, 1);
    }
    EXPECT_EQ(m_nAlive, 1);
    EXPECT_EQ(Collect(GUID_NULL, L"OnAdminUnBind"), std::vector<IUnknown*>{kept.get()});
}

// A sink that came by subscribing and by GetEventSink, in either order, is listed once, and any
// road out (unsubscribing, or the host's end of the object) takes it out.
TEST_F(HostContextTest, ASinkIsHeldOnceHoweverItCameAndGoesByAnyRoad) {
    enum class Out { kUnsubscribe, kUninit };
    struct Case {
        bool subscribeFirst;
        Out out;
    };
    for (const Case& c : {Case{true, Out::kUnsubscribe}, Case{true, Out::kUninit}, Case{false, Out::kUnsubscribe},
                          Case{false, Out::kUninit}}) {
        SCOPED_TRACE(testing::Message() << c.subscribeFirst << " " << static_cast<int>(c.out));
        const CComPtr<IUnknown> sink = Sink({L"OnAdminUnBind"});
        CComPtr<DrivenObject> object(new DrivenObject(sink, m_nAlive));
        // With subscribeFirst the same sink comes in three times: before the object, through it
        // and after it; without it, twice. One entry is expected both times.
        if (c.subscribeFirst) m_context->SubscribeHostEvent(IID_OF(IDeviceEvents), GUID_NULL, nullptr, sink);
        m_context->AddPluginObject(object, kServed);
        m_context->SubscribeHostEvent(IID_OF(IDeviceEvents), GUID_NULL, nullptr, sink);
        EXPECT_EQ(Collect(GUID_NULL, L"OnAdminUnBind"), std::vector<IUnknown*>{sink.get()});
        if (c.out == Out::kUnsubscribe) {
            EXPECT_EQ(m_context->UnsubscribeHostEvent(IID_OF(IDeviceEvents), sink), S_OK);
            EXPECT_TRUE(Collect(GUID_NULL, L"OnAdminUnBind").empty());
        }
        // Runs for both roads. After kUnsubscribe it checks that ending the object does not bring
        // the sink back; for kUninit it is the step that has to remove the explicit subscription
        // too. The next case then starts without this sink.
        m_context->UninitPluginObject(object);
        EXPECT_TRUE(Collect(GUID_NULL, L"OnAdminUnBind").empty());
    }
}

TEST_F(HostContextTest, SinksAreCollectedByMethodNameAndSubIdentifier) {
    constexpr GUID kStatus = com::MakeGuid("{CE3E218F-5D39-4EBD-B37C-B616F0360C62}");
    constexpr GUID kTooltip = com::MakeGuid("{AFB59AB4-2AE5-4AB4-A823-1BEE9C678281}");
    const GUID iid = IID_OF(IDeviceEvents);
    const CComPtr<IUnknown> any = Sink({L"OnAdminUnBind", L"OnSvrDeviceListChange"});
    const CComPtr<IUnknown> status = Sink({L"OnAdminUnBind", L"OnSvrDeviceListChange"});
    const CComPtr<IUnknown> tooltip = Sink({L"OnAdminUnBind", L"OnSvrDeviceListChange"});
    // GUID_NULL makes this a plain subscriber, collected under either sub-identifier; the next two
    // are tied to one each. The object's sink counts as plain too. Asking for kStatus and
    // OnAdminUnBind therefore gives any, status and unbindOnly, and leaves out tooltip.
    m_context->SubscribeHostEvent(iid, GUID_NULL, nullptr, any);
    m_context->SubscribeHostEvent(iid, kStatus, nullptr, status);
    m_context->SubscribeHostEvent(iid, kTooltip, nullptr, tooltip);
    const CComPtr<IUnknown> unbindOnly = Sink({L"OnAdminUnBind"});
    CComPtr<DrivenObject> object(new DrivenObject(unbindOnly, m_nAlive));
    m_context->AddPluginObject(object, kServed);

    struct Case {
        const char* name;
        GUID subId;
        const wchar_t* method;
        std::vector<IUnknown*> expected;
    };
    const Case cases[] = {
        {"a sink given through GetEventSink hears only what it names",
         GUID_NULL,
         L"OnSvrDeviceListChange",
         {any, status, tooltip}},
        {"every subscriber that names the method",
         GUID_NULL,
         L"OnAdminUnBind",
         {any, status, tooltip, unbindOnly}},
        {"a sub-identifier reaches its own and the plain subscribers",
         kStatus,
         L"OnAdminUnBind",
         {any, status, unbindOnly}},
        {"the other sub-identifier", kTooltip, L"OnSvrDeviceListChange", {any, tooltip}},
        {"no method given", kTooltip, nullptr, {any, tooltip, unbindOnly}},
    };
    for (const Case& c : cases) EXPECT_EQ(Collect(c.subId, c.method), c.expected) << c.name;
}

// A key that matches registrations whose filter holds "route" with the given text, and counts its calls.
class RouteKey final : public com::DispatchImpl<com::HostObject<ISubscriptionKey>> {
public:
    explicit RouteKey(const wchar_t* route) : m_route(route) {}
    HRESULT Match(IHostSubscriberRecord* registration) override {
        // Counted before the early return, so a registration without a filter adds to the count
        // too.
        ++calls;
        CComPtr<IMVData> filter;
        CMVBSTR route;
        // A registration with no filter, such as the one an object brings, is no match rather than
        // an error: S_FALSE is still a success code.
        if (FAILED(registration->GetFilter(&filter)) || !filter || FAILED(filter->GetStr("route", &route)))
            return S_FALSE;
        return route.str() == m_route ? S_OK : S_FALSE;
    }
    int calls = 0;

private:
    const std::wstring m_route;
};

CComPtr<IMVData> Route(const wchar_t* route) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetStr("route", route);
    return bag;
}

TEST_F(HostContextTest, BothListingsShowOneRegistryInTheOrderSubscribersJoined) {
    const GUID iid = IID_OF(IDeviceEvents);
    const CComPtr<IUnknown> first = Sink({}), third = Sink({}), fourth = Sink({}), objectSink = Sink({});
    m_context->SubscribeHostEvent(iid, GUID_NULL, Route(L"device"), first);
    CComPtr<DrivenObject> object(new DrivenObject(objectSink, m_nAlive));
    m_context->AddPluginObject(object, kServed);  // the second to join
    m_context->SubscribeHostEvent(iid, GUID_NULL, Route(L"device"), third);
    m_context->SubscribeHostEvent(IID_OF(IUnknown), GUID_NULL, nullptr, Sink({}));  // another source
    m_context->SubscribeHostEvent(iid, GUID_NULL, Route(L"other"), fourth);

    CComPtr<IHostEventSource> source;
    ASSERT_EQ(m_context->GetHostEventSource(iid, &source), S_OK);
    // The local reference ends with the call, so the returned pointer relies on the test holding
    // the sink.
    auto sinkOf = [&](IHostSubscriberRecord* record) {
        CComPtr<IUnknown> sink;
        record->GetSink(iid, &sink);
        return sink.get();
    };
    std::vector<CComPtr<IHostSubscriberRecord>> all;
    ASSERT_EQ(source->GetSubscriptions(&all), S_OK);
    std::vector<IUnknown*> listed;
    for (const auto& r : all) listed.push_back(sinkOf(r));
    EXPECT_EQ(listed, (std::vector<IUnknown*>{first, objectSink, third, fourth}));

    struct Case {
        const wchar_t* route;
        std::vector<IUnknown*> found;
    };
    // The object's sink has no filter, so no route finds it: "device" gives the first and third
    // subscribers, "other" the fourth.
    const Case cases[] = {{L"device", {first, third}}, {L"other", {fourth}}, {L"none", {}}};
    for (const Case& c : cases) {
        CComPtr<RouteKey> key(new RouteKey(c.route));
        CComPtr<IHostSubscriberList> list;
        ASSERT_EQ(source->FindSubscribers(key, &list), S_OK);
        std::vector<IUnknown*> found;
        CComPtr<IHostSubscriberRecord> record;
        for (UINT i = 0; SUCCEEDED(list->GetItem(i, IID_OF(IHostSubscriberRecord), record.ppv())); ++i) {
            found.push_back(sinkOf(record));
            // Gives back this record's reference before ppv() hands out the pointer's address for
            // the next index.
            record.Release();
        }
        EXPECT_EQ(found, c.found);
        // first, objectSink, third and fourth make 4; the subscriber under IUnknown is not asked.
        // The check stands before CollectSinks, which runs the same key again.
        EXPECT_EQ(key->calls, 4);  // the host asks the key about every registration
        // The host's own raise with that key finds the same subscribers.
        std::vector<IUnknown*> raised;
        for (const auto& sink : m_context->CollectSinks(iid, GUID_NULL, nullptr, key))
            raised.push_back(sink.get());
        EXPECT_EQ(raised, c.found);
    }
}

}  // namespace
