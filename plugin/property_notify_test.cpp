/*
 * Checks the key alone against hand-made registrations, then the whole path from an event sink to
 * a subscriber, and finally that objects go away at their uninit. The last two tests install a
 * context as the plug-in's global, because the subscriber search starts there, and do their work
 * on the main loop, where the handlers expect to run. They end in a fixed order: the global is
 * cleared, then the context, then the loops.
 */
#include "plugin/property_notify.h"

#include <gtest/gtest.h>

#include "apps/nexhost/engine_subscribers.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"

namespace {

// A registration as the host hands it to a key.
class Registration final : public com::HostObject<IHostSubscriberRecord> {
public:
    explicit Registration(IMVData* filter) : m_filter(filter) {}
    // clang-format off
    HRESULT Reserved3() override { return E_NOTIMPL; } HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; } HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; } HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; } HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT GetSubId(GUID*) override { return E_NOTIMPL; }
    HRESULT MatchFilter(IMVData*) override { return E_NOTIMPL; }
    HRESULT AcceptsMethod(const wchar_t*) override { return E_NOTIMPL; }
    // clang-format on
    HRESULT GetFilter(IMVData** filter) override {
        *filter = m_filter.get();
        // Stands for a registration without a filter; Match turns this failure into S_FALSE.
        if (!*filter) return E_FAIL;
        (*filter)->AddRef();
        return S_OK;
    }
    // Match reads the filter and nothing else, so the sink is never needed here.
    HRESULT GetSink(REFIID, IUnknown**) override { return E_NOINTERFACE; }

private:
    CComPtr<IMVData> m_filter;
};

// Each case pairs a registration's filter with the result for one fixed key, device 42 and
// property 10003. The prefix case guards the whole-text comparison: "4" must not match "42".
TEST(PropertySubscriptionKeyTest, MatchesRegistrationsByDeviceAndPropertyText) {
    struct Case {
        const char* name;
        CComPtr<IMVData> filter;
        HRESULT expected;
    };
    CComPtr<IMVData> noInfo;
    // Data without an "info" array, unlike the null filter in the last case: the filter itself can
    // be read here.
    Util::Data::CreateMVData(&noInfo);
    const Case cases[] = {
        {"any device, this property", apps::DataPointFilter(L"*", L"10003"), S_OK},
        {"any device, other property", apps::DataPointFilter(L"*", L"10004"), S_FALSE},
        {"this device, any property", apps::DataPointFilter(L"42", L""), S_OK},
        {"other device", apps::DataPointFilter(L"43", L"*"), S_FALSE},
        {"prefix of the device is not the device", apps::DataPointFilter(L"4", L"10003"), S_FALSE},
        {"no info", noInfo, S_FALSE},
        {"no filter", nullptr, S_FALSE},
    };
    // The numbers become the texts "42" and "10003". For the filter ("42", "") the device is equal
    // and the empty property matches any, which gives S_OK; for ("*", "10004") the property
    // differs, which gives S_FALSE.
    CComPtr<ISubscriptionKey> key(new com::ComObject<plugin::PropertySubscriptionKey>(42, 10003));
    for (const Case& c : cases) {
        CComPtr<IHostSubscriberRecord> registration(new Registration(c.filter));
        EXPECT_EQ(key->Match(registration), c.expected) << c.name;
    }
    EXPECT_EQ(key->Match(nullptr), E_FAIL);
}

TEST(PropertyNotifyTest, EachMatchingDataPointReachesItsSubscriberInArrayOrder) {
    Util::Misc::InitAsyncMsgLoops(false);
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    plugin::SetHostContext(context);
    CComPtr<apps::DataPointSubscriber> lamp(new apps::DataPointSubscriber);
    // The filter asks for device 42 and, by its empty property, for any property id.
    context->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL, apps::DataPointFilter(L"42", L""),
                                static_cast<NEXPushEvents*>(lamp.get()));

    // The host calls its plug-in objects on the main loop.
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
        CComPtr<IPluginObject> notify;
        ASSERT_EQ(com::CreateInstance<plugin::CNEXPropertyNotify>(nullptr, IPluginObject::kIid, notify.ppv()),
                  S_OK);
        // Init binds the handlers, so it has to come before the first event is sent through the
        // sink.
        notify->Init();
        CComPtr<IUnknown> unknown;
        ASSERT_EQ(notify->GetEventSink(IID_OF(NEXDataPointEvents), 0, 0, &unknown), S_OK);
        CComPtr<NEXDataPointEvents> sink;
        ASSERT_EQ(unknown.QueryInterface(sink), S_OK);

        CComPtr<IMVData> inst;
        CComPtr<IMVArray> points, empty;
        Util::Data::CreateMVData(&inst);
        Util::Data::CreateMVArray(&points);
        Util::Data::CreateMVArray(&empty);
        // The three points share property 7 and differ in their value alone, so the values show
        // the order of delivery.
        for (const char* value : {"a", "b", "c"}) {
            CComPtr<IMVData> point;
            Util::Data::CreateMVData(&point);
            point->SetDWord("dwPropertyId", 7);
            // The length of 1 leaves out the literal's terminating zero.
            point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(value), 1);
            points->Append(point);
        }
        inst->SetUInt64("u64TargetId", 42);
        CMVBSTR api(L"set_data_point");
        EXPECT_EQ(sink->OnRecv(inst, api, points), S_OK);
        // The same points now come from device 43. No subscriber matches, which is still S_OK, and
        // the lamp must hear nothing more.
        inst->SetUInt64("u64TargetId", 43);
        EXPECT_EQ(sink->OnRecv(inst, api, points), S_OK);
        EXPECT_EQ(sink->OnRecv(inst, api, empty), E_INVALIDARG);
        // Compared after all three calls, so the list also proves that device 43 and the empty
        // array added nothing.
        EXPECT_EQ(lamp->Heard(),
                  (std::vector<std::string>{"OnRecvDataPoint(42,7,a)", "OnRecvDataPoint(42,7,b)",
                                            "OnRecvDataPoint(42,7,c)"}));
        notify->Uninit();
        // The test still holds the sink after Uninit: the call must be refused and not reach the
        // released handlers.
        EXPECT_EQ(sink->OnRecv(inst, api, points), E_NOTIMPL);
    }));

    plugin::SetHostContext(nullptr);
    context->Clear();
    Util::Misc::ShutdownAsyncMsgLoops();
}

TEST(PropertyNotifyTest, TheHostLetsANotificationGoAtItsUninit) {
    Util::Misc::InitAsyncMsgLoops(false);
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    plugin::SetHostContext(context);
    // Creates a notification, registers it with the context for the event interface it serves,
    // then initializes it. The returned pointer is a reference besides any the context keeps.
    auto start = [&context] {
        CComPtr<IPluginObject> notify;
        com::CreateInstance<plugin::CNEXPropertyNotify>(nullptr, IPluginObject::kIid, notify.ppv());
        const GUID served[] = {IID_OF(NEXDataPointEvents)};
        context->AddPluginObject(notify, served);
        notify->Init();
        return notify;
    };
    // The host calls its plug-in objects on the main loop.
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
        CComPtr<IPluginObject> kept = start();
        // The baseline is taken while the kept object is alive, so its share is part of both
        // counts.
        const long locks = com::ThisModule().GetLockCount();
        // The temporary pointer from start() is gone at the end of each statement. An object that
        // outlived its uninit would keep its module lock, and 200 rounds would raise the count
        // visibly.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(context->UninitPluginObject(start()), S_OK);
        EXPECT_EQ(com::ThisModule().GetLockCount(), locks);
        std::vector<CComPtr<NEXDataPointEvents>> sinks;
        plugin::CollectEventSubscribers(sinks, nullptr, L"OnRecv(inst, apiName, points)");
        // Of the 201 objects registered, the kept one alone is still found as a subscriber.
        EXPECT_EQ(sinks.size(), 1u);

        // These pointers hold references to the kept object's sink, so they are dropped before
        // that object is uninitialized.
        sinks.clear();
        context->UninitPluginObject(kept);
    }));
    plugin::SetHostContext(nullptr);
    context->Clear();
    Util::Misc::ShutdownAsyncMsgLoops();
}

}  // namespace
