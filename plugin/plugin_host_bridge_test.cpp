/*
 * Drives the bridge against a host context and message loops under a manual clock. Each test that
 * starts the bridge calls Initialize on the main loop, then advances the clock by 0 to run the
 * posted announcement and looks at what the sinks and the descriptor recorded. The first two tests
 * check instead how the context wrappers behave without a context, after Initialize and after
 * Uninitialize.
 */
#include "plugin/plugin_host_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/base/clock.h"
#include "platform/host/host_context.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_data.h"
#include "plugin/event_interfaces.h"
#include "plugin/host_context.h"

namespace {

// The host's descriptor of the plug-in: its fields as UTF-8 bytes, as descriptors hand them.
class Descriptor final : public com::HostObject<IPluginDescriptor> {
public:
    // Keeps the pointer without copying the text, so the name must outlive the descriptor; the
    // tests pass string literals.
    explicit Descriptor(const char* name) : m_pName(name) {}
    HRESULT FillInfo(IMVData* info) override {
        ++fills;
        // The length leaves out the terminating zero. A null name leaves the "name" field unset,
        // and the announcement then carries an empty string.
        if (m_pName) info->SetBuf("name", reinterpret_cast<const uint8_t*>(m_pName), std::strlen(m_pName));
        return S_OK;
    }
    int fills = 0;

private:
    const char* m_pName;
};

// A host-side subscriber of the start-up announcement that names the methods it handles.
class StartupSink final : public com::DispatchImpl<com::HostObject<PluginStartupEvents>> {
public:
    // The list ends with a null pointer, which marks its end for whoever walks DispatchNames.
    explicit StartupSink(const wchar_t* handled) : m_names{handled, nullptr} {}
    const wchar_t* const* DispatchNames() const override { return m_names; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT OnPluginStartup(BSTR name) override {
        // A null BSTR is recorded as a visible text, because building a std::wstring from a null
        // pointer is undefined; it also keeps null apart from the empty name.
        names.push_back(name ? name : L"(null)");
        onMainLoop = Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        return E_FAIL;  // ignored by the announcer
    }
    std::vector<std::wstring> names;
    bool onMainLoop = false;

private:
    const wchar_t* m_names[2];
};

// Gives each test its own loops and context. The global context is shared by the whole process, so
// TearDown clears it even when a test stopped before Uninitialize.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(true);
        m_context = host::HostContext::Create(L"NEX");
    }
    void TearDown() override {
        // The global is cleared first, so the wrappers no longer lead to the context while the
        // loops shut down and its contents are cleared.
        plugin::SetHostContext(nullptr);
        Util::Misc::ShutdownAsyncMsgLoops();
        m_context->Clear();
    }
    // Returns the sink with a reference of its own, so the test can read what was recorded
    // whatever the context does with its subscription.
    CComPtr<StartupSink> Subscribe(const wchar_t* handled) {
        CComPtr<StartupSink> sink(new StartupSink(handled));
        EXPECT_EQ(m_context->SubscribeHostEvent(IID_OF(PluginStartupEvents), GUID_NULL, nullptr, sink), S_OK);
        return sink;
    }
    CComPtr<INEXPluginHostBridge> NewBridge() {
        CComPtr<INEXPluginHostBridge> bridge;
        EXPECT_EQ(com::CreateInstance<plugin::PluginHostBridge>(nullptr, IID_OF(INEXPluginHostBridge),
                                                                bridge.ppv()),
                  S_OK);
        return bridge;
    }

    // The host calls the bridge on its main loop.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    // Members are constructed before SetUp runs, so the manual clock is already in place when the
    // loops are created.
    vx::ScopedManualClock m_clock;
    CComPtr<host::HostContext> m_context;
};

TEST_F(BridgeTest, WithoutAContextEveryWrapperFails) {
    CComPtr<IUnknown> service(reinterpret_cast<IUnknown*>(0));
    EXPECT_FALSE(plugin::QueryHostService(plugin::service::kNEXEngine, service));
    EXPECT_EQ(service.get(), nullptr);
    EXPECT_FALSE(plugin::GetNEXEngine(service));
    // The root path is the context's name followed by a colon: "NEX" gives "NEX:", and no context
    // leaves the colon alone.
    EXPECT_EQ(plugin::GetPluginRootPath(), CMVStringW(L":"));
    EXPECT_TRUE(plugin::GetPluginModuleName().IsEmpty());
    EXPECT_FALSE(plugin::SubscribeHostEvent(IID_OF(PluginStartupEvents), GUID_NULL, nullptr, m_context));
}

TEST_F(BridgeTest, WrappersReachTheContextAfterInitialize) {
    CComPtr<IMVData> registered;
    ASSERT_EQ(Util::Data::CreateMVData(&registered), S_OK);
    m_context->RegisterService(plugin::service::kConfig, registered);
    CComPtr<INEXPluginHostBridge> bridge = NewBridge();
    // A failed ASSERT inside the lambda returns from the lambda alone; the test body goes on after
    // OnMain.
    OnMain([&] { ASSERT_EQ(bridge->Initialize(m_context, 0), S_OK); });

    CComPtr<IMVData> found;
    EXPECT_TRUE(plugin::GetConfigService(found));
    // Comparing pointers shows that the wrapper hands out the registered object itself and not a
    // copy.
    EXPECT_EQ(found.get(), registered.get());
    CComPtr<IMVData> missing;
    EXPECT_FALSE(plugin::GetSysNotifyService(missing));
    EXPECT_EQ(plugin::GetPluginRootPath(), CMVStringW(L"NEX:"));

    OnMain([&] { ASSERT_EQ(bridge->Uninitialize(), S_OK); });
    // m_context is still alive and still has the service registered; the lookup fails because the
    // global no longer points to it.
    EXPECT_FALSE(plugin::GetConfigService(found));
}

TEST_F(BridgeTest, StartupAnnouncementReachesTheSubscribersThatHandleIt) {
    struct Case {
        const char* descriptorName;
        std::wstring expected;
    };
    // The second case has no name in the descriptor: the announcement is still made, with an empty
    // string.
    for (const Case& c : {Case{"NEX plug-in", L"NEX plug-in"}, Case{nullptr, L""}}) {
        CComPtr<Descriptor> descriptor(new Descriptor(c.descriptorName));
        m_context->SetDescriptor(descriptor);
        CComPtr<StartupSink> handles = Subscribe(L"OnPluginStartup");
        CComPtr<StartupSink> other = Subscribe(L"OnSomethingElse");
        CComPtr<INEXPluginHostBridge> bridge = NewBridge();
        OnMain([&] {
            ASSERT_EQ(bridge->Initialize(m_context, 0), S_OK);
            EXPECT_TRUE(handles->names.empty());  // posted, not called inline
        });
        // Advancing by 0 runs the task that was posted without delay; until then the sinks have
        // heard nothing.
        m_clock->Advance(0);
        EXPECT_EQ(handles->names, std::vector<std::wstring>{c.expected});
        EXPECT_TRUE(handles->onMainLoop);
        EXPECT_TRUE(other->names.empty());
        // Both rounds share m_context, so without this the first round's sinks would still be
        // subscribed during the second.
        m_context->UnsubscribeHostEvent(IID_OF(PluginStartupEvents), handles);
        m_context->UnsubscribeHostEvent(IID_OF(PluginStartupEvents), other);
    }
}

// Uninitialize before the posted announcement runs (in the same turn of the main loop): the task
// still runs with the context it was given (the descriptor is asked), but with no global context
// there are no subscribers to find.
TEST_F(BridgeTest, AnnouncementAfterUninitializeUsesTheContextItReceived) {
    CComPtr<Descriptor> descriptor(new Descriptor("NEX"));
    m_context->SetDescriptor(descriptor);
    CComPtr<StartupSink> sink = Subscribe(L"OnPluginStartup");
    CComPtr<INEXPluginHostBridge> bridge = NewBridge();
    OnMain([&] {
        ASSERT_EQ(bridge->Initialize(m_context, 0), S_OK);
        ASSERT_EQ(bridge->Uninitialize(), S_OK);
    });
    m_clock->Advance(0);
    // One fill shows that the task ran and used its own context argument. The empty list below
    // shows that the subscriber search, which goes through the global, found nobody.
    EXPECT_EQ(descriptor->fills, 1);
    EXPECT_TRUE(sink->names.empty());
}

TEST_F(BridgeTest, AnnouncementOfAReleasedBridgeStillRunsAndFreesIt) {
    CComPtr<Descriptor> descriptor(new Descriptor("NEX"));
    m_context->SetDescriptor(descriptor);
    CComPtr<StartupSink> sink = Subscribe(L"OnPluginStartup");
    CComPtr<INEXPluginHostBridge> bridge = NewBridge();
    OnMain([&] {
        ASSERT_EQ(bridge->Initialize(m_context, 0), S_OK);
        bridge.Release();  // the queued task keeps the bridge, and with it the global, until it ran
    });
    m_clock->Advance(0);
    EXPECT_EQ(sink->names, std::vector<std::wstring>{L"NEX"});
    CComPtr<IPluginContext> context;
    EXPECT_FALSE(plugin::GetHostContext(context));  // the bridge's end cleared it
}

}  // namespace
