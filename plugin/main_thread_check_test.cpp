/*
 * Checks that several main-thread entry points of the plug-in enforce their thread. Each case is a
 * stored call that runs twice: first on the test's thread, where it must abort with the check's
 * message, then through RunOnMainLoop, where it must finish.
 */
#include "plugin/main_thread_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_host_bridge.h"
#include "plugin/property_notify.h"

namespace {

// The plug-in's main-thread code called from the test's thread while the host's loops run.
TEST(MainThreadCheckDeathTest, MainThreadCodeCalledOffTheMainLoopAborts) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is a debug build's";
#endif
    // The host runs threads of its own, and a plain fork would copy only the calling one; this
    // style starts the test program afresh for each death test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vx::testing::ScopedTempDir dir("nex_main_thread");
    host::HostServices::Options options;
    options.strDataFolder = dir.Path();
    host::HostServices host(std::move(options));
    plugin::SetHostContext(host.Context());
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"settings accessor", [] { plugin::NEXConfig config; }},
        {"NAS folder", [] { plugin::SetNASDefaultPath(L"/nas", true); }},
        {"shared helper", [] { plugin::BuildProductIconUrl(1234); }},
        {"bridge",
         [] {
             CComPtr<INEXPluginHostBridge> bridge;
             com::CreateInstance<plugin::PluginHostBridge>(nullptr, IID_OF(INEXPluginHostBridge),
                                                           bridge.ppv());
             bridge->Uninitialize();
         }},
        {"data-point notification",
         [] {
             CComPtr<IPluginObject> notify;
             com::CreateInstance<plugin::CNEXPropertyNotify>(nullptr, IPluginObject::kIid, notify.ppv());
             notify->Init();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The abort happens in a child process, so this process goes on and can make the same call
        // below.
        EXPECT_DEATH(c.call(), "called off the host's main thread");
        // The same call through the host's way in runs.
        EXPECT_TRUE(Util::Misc::RunOnMainLoop(c.call));
    }
    // Drops the global's reference while `host`, declared earlier, still exists.
    plugin::SetHostContext(nullptr);
}

}  // namespace
