/*
 * Tests the plugin against host services set up in a temporary data folder, with a manual clock in
 * place. The first test ages the stored command and tip times, sends one PC or mobile command per
 * table row and reads the outcome from the log, the stored time and CCTarget. The second follows
 * the event sink through its owner's working life, Uninit and final release. Plugin calls go
 * through OnMain, because the plugin belongs to the host's main thread.
 */
#include "webbridge/printer_discovery_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/host_context.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"

namespace webbridge {
namespace {

constexpr int32_t kDay = 86400;

class PrinterDiscoveryPluginTest : public ::testing::Test {
protected:
    PrinterDiscoveryPluginTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.u64SelfUin = 10001;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
    }
    // Members are destroyed after this body, so the global context is cleared while m_host still
    // exists and never points at services that are gone.
    ~PrinterDiscoveryPluginTest() override { plugin::SetHostContext(nullptr); }
    // A failed ASSERT leaves only this helper, and the test carries on. Callers capture locals by
    // reference and read them right afterwards, which relies on the block having finished when the
    // call returns.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    static CComPtr<IPluginObject> Make() {
        CComPtr<IPluginObject> object;
        EXPECT_EQ(com::CreateInstance<PrinterDiscoveryPlugin>(nullptr, IPluginObject::kIid, object.ppv()), S_OK);
        object->Init();
        return object;
    }
    static PrinterDiscoveryPlugin* Of(IPluginObject* object) { return static_cast<PrinterDiscoveryPlugin*>(object); }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_printer_discovery"};
    std::unique_ptr<host::HostServices> m_host;
};

TEST_F(PrinterDiscoveryPluginTest, TheDayRulesDecideWhetherACommandStartsASearch) {
    // Ages are seconds before now; -1 leaves the key unset (read as 0).
    struct Case {
        const char* name;
        bool mobile;
        uint64_t din;
        int32_t lastCmdAge, tipAge;
        bool searches;
    };
    const uint64_t phone = 0x100000002ULL;
    // The limits are inclusive: 7 days (604800 s) is below kPCCmdIntervalS (691200), while 8 days
    // equals it and searches. A recent tip holds back PC commands only. The two-day mobile rule is
    // skipped for a din whose upper 32 bits are zero.
    const Case cases[] = {
        {"first PC command", false, 0, -1, -1, true},
        {"PC 7 days after the last", false, 0, 7 * kDay, -1, false},
        {"PC 8 days after the last", false, 0, 8 * kDay, -1, true},
        {"PC 8 days on, tip 30 days ago", false, 0, 8 * kDay, 30 * kDay, false},
        {"PC 8 days on, tip 31 days ago", false, 0, 8 * kDay, 31 * kDay, true},
        {"first PC command, tip a day ago", false, 0, -1, kDay, false},
        {"first mobile command", true, phone, -1, -1, true},
        {"mobile 1 day after the last", true, phone, kDay, -1, false},
        {"mobile 1 day on, upper half 0", true, 0x2ULL, kDay, -1, true},
        {"mobile 2 days after the last", true, phone, 2 * kDay, -1, true},
        {"mobile, tip a day ago", true, phone, -1, kDay, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* key = c.mobile ? "NEXPrinter_Last_Mobile_CMD" : "NEXPrinter_Last_PC_CMD";
        int32_t now = 0;
        OnMain([&] {
            now = static_cast<int32_t>(plugin::GetServerTime());
            plugin::NEXConfig config;
            // The rows share one data folder, so times left by the previous row would otherwise
            // decide this one.
            config.SetInt("NEXPrinter_Last_PC_CMD", 0);
            config.SetInt("NEXPrinter_Last_Mobile_CMD", 0);
            config.SetInt("NEXPrinter_TipShowTime", 0);
            if (c.lastCmdAge >= 0) config.SetInt(key, now - c.lastCmdAge);
            if (c.tipAge >= 0) config.SetInt("NEXPrinter_TipShowTime", now - c.tipAge);
        });
        vx::LogCapture log;
        CComPtr<IPluginObject> object;
        int32_t stored = 0;
        OnMain([&] {
            object = Make();
            if (c.mobile)
                Of(object)->OnCheckCmdFromMobile(c.din);
            else
                Of(object)->OnCheckCmdFromPC();
            stored = plugin::NEXConfig().GetInt(key, 0);
            if (c.mobile) EXPECT_EQ(Of(object)->CCTarget(), c.din);  // kept whatever the rules say
            // The pointer lives outside the block, so it is emptied here; otherwise its destructor
            // would drop the object on the test's thread.
            object->Uninit();
            object.Release();
        });
        EXPECT_EQ(log.Contains("StartFindHpPrint"), c.searches);
        // A search stamps the current time; a refused command must leave the old stamp, or
        // repeated commands would keep pushing the next search away.
        EXPECT_EQ(stored, c.searches ? now : (c.lastCmdAge >= 0 ? now - c.lastCmdAge : 0));
    }
}

TEST_F(PrinterDiscoveryPluginTest, OnlyThePrinterEventSinkIsHandedOutAndItReachesItsOwnerUntilFinalRelease) {
    OnMain([&] {
        CComPtr<IPluginObject> object = Make();
        CComPtr<IUnknown> sink;
        // The plugin has a CS sink of its own, but does not give it out here.
        EXPECT_EQ(object->GetEventSink(IHostCSSink::kIid, 0, 0, &sink), E_NOINTERFACE);
        EXPECT_FALSE(sink);
        ASSERT_EQ(object->GetEventSink(INEXPrinterEvent::kIid, 0, 0, &sink), S_OK);
        CComPtr<INEXPrinterEvent> events;
        ASSERT_EQ(sink->QueryInterface(INEXPrinterEvent::kIid, events.ppv()), S_OK);
        EXPECT_EQ(events->OnCheckCmdFromMobile(0x300000004ULL), S_OK);
        EXPECT_EQ(Of(object)->CCTarget(), 0x300000004ULL);
        EXPECT_EQ(events->OnFinshFindPrintTask({}), S_OK);
        EXPECT_TRUE(Of(object)->PrinterList().empty());
        object->Uninit();
        // Uninit drops the handlers while the owner still lives; once the owner is gone the sink,
        // kept alive by this reference, answers with a different error.
        EXPECT_EQ(events->OnCheckCmdFromPC(), E_NOTIMPL);
        object.Release();
        EXPECT_EQ(events->OnCheckCmdFromPC(), E_UNEXPECTED);
    });
}

}  // namespace
}  // namespace webbridge
