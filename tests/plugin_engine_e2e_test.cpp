// The plug-in's engine end to end in process: start-up in the host's order, the login over the
// host's CS requests (command 985) to the simulated back end, event delivery to host-side
// subscribers, the relogin schedule on the manual clock, and device data points through the
// data-point notification.
#include <gtest/gtest.h>

#include "apps/nexhost/engine_subscribers.h"
#include "core/im_notify.h"
#include "platform/base/log.h"
#include "platform/com/module.h"
#include "platform/host/host_context.h"
#include "platform/host/host_subscriber.h"
#include "plugin/engine_event_sink.h"
#include "tests/plugin_host.h"

namespace {

// Runs the plug-in's engine inside a test host and judges it by the login requests that reach the
// simulated back end, the events subscribers hear and the engine's log lines. Relogins happen when
// a test advances the manual clock; later login failures are raised directly on the engine's event
// sink. Most tests use the engine the host starts, while those about its lifetime create one of
// their own, so that dropping their pointer really lets it go. Subscribers are attached before the
// login they are to hear.
constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kSensor = 9000000001ULL;

// dwResult keeps its default, which subscribers hear as OnLogin(0).
sim::LoginAccount Good() {
    sim::LoginAccount a;
    a.u64TinyId = kTinyId;
    a.bufA2 = CBIBuffer("a2-ticket");
    a.bufD2 = CBIBuffer("d2-ticket");
    a.bufD2Key = CBIBuffer("0123456789abcdef");
    return a;
}

// The result code travels through to the listeners, which hear OnLogin(5); no tickets come with
// it.
sim::LoginAccount Refused() {
    sim::LoginAccount a;
    a.dwResult = 5;
    return a;
}

// Shuts the engine down while it hears the login, as a host that is leaving does, and lets it go
// too when `release`.
class ReleasingLoginSubscriber final : public host::Subscriber<NEXEngineEvents> {
public:
    // Takes the test's own pointer by reference, not a copy: a copy would keep the engine alive
    // after the release, and the test could not see its pointer become empty. The pointer must
    // therefore outlive any login delivered here.
    ReleasingLoginSubscriber(CComPtr<IPluginObject>& engine, bool release)
        : Subscriber({L"OnLogin"}), m_engine(engine), m_bRelease(release) {}
    HRESULT OnLogin(int32_t error) override {
        Hear("OnLogin(" + std::to_string(error) + ")");
        // The flag is set before Uninit, so a further or nested OnLogin is recorded but does not
        // shut the engine down again.
        if (!m_bDone && m_engine) {
            m_bDone = true;
            m_engine->Uninit();
            if (m_bRelease) m_engine.Release();
        }
        return S_OK;
    }

private:
    CComPtr<IPluginObject>& m_engine;
    const bool m_bRelease;
    bool m_bDone = false;
};

class PluginEngineE2ETest : public ::testing::Test {
protected:
    // An engine of the test's own, which no host object holds, started after the bridge.
    CComPtr<IPluginObject> StartOwnEngine() {
        // Starts the host with just the first entry of the class table, then creates the engine on
        // the main loop. Init is left to the caller, which can subscribe in between and so hear
        // the first login.
        CComPtr<IPluginObject> engine;
        host.Start(host::PluginClassTable().first(1));
        host.OnMain(
            [&] { com::CreateInstance<plugin::CNEXEngine>(nullptr, IPluginObject::kIid, engine.ppv()); });
        return engine;
    }
    void Subscribe() {
        host.host->Context()->SubscribeHostEvent(IID_OF(NEXEngineEvents), GUID_NULL, nullptr,
                                                 static_cast<NEXEngineEvents*>(logins.get()));
    }
    // Counts attempts that reached the back end, refused ones included.
    size_t LoginRequests() const { return host.login.Requests().size(); }

    tests::PluginHost host{kAccount};
    CComPtr<apps::LoginSubscriber> logins{new apps::LoginSubscriber};
};

TEST_F(PluginEngineE2ETest, SignsInOverTheHostsConnectionAndAsksForTheDeviceListFirst) {
    host.login.SetAccount(kAccount, Good());
    Subscribe();
    vx::LogCapture log;
    host.Start();
    host.Settle();

    EXPECT_EQ(logins->Heard(), std::vector<std::string>{"OnLogin(0)"});
    ASSERT_EQ(LoginRequests(), 1u);
    EXPECT_EQ(host.login.Requests()[0].u64Uin, kAccount);
    // One answered request on the host's CS service shows that the login took that way.
    EXPECT_EQ(host.host->CSService()->GetCounters().answered, 1u);
    EXPECT_TRUE(log.Contains("Login, mDaboUin:10001", "CNEXEngine"));
    EXPECT_TRUE(log.Contains("UpdateDeviceList", "CNEXEngine"));
    uint64_t tinyId = 0;
    CComPtr<INEXEngine> engine;
    ASSERT_EQ(host.engine.QueryInterface(engine), S_OK);
    host.OnMain([&] { ASSERT_EQ(engine->GetTinyId(&tinyId), S_OK); });
    EXPECT_EQ(tinyId, kTinyId);
}

TEST_F(PluginEngineE2ETest, ARefusedAccountIsRetriedOnTheScheduleAndThenNoMore) {
    host.login.SetAccount(kAccount, Refused());
    host.Start();
    host.Settle();
    ASSERT_EQ(LoginRequests(), 1u);
    size_t expected = 1;
    // Each delay counts from the previous attempt: the second login comes at 10000 ms, the third
    // 60000 ms later at 70000 ms. Stopping one millisecond short and then adding it pins the exact
    // moment.
    for (uint64_t delay : {10000, 60000, 300000, 1800000, 3600000}) {
        SCOPED_TRACE(delay);
        host.clock->Advance(delay - 1);
        EXPECT_EQ(LoginRequests(), expected);
        host.clock->Advance(1);
        EXPECT_EQ(LoginRequests(), ++expected);
    }
    // A whole day adds nothing to the first attempt and its five retries, so the schedule ends
    // instead of repeating its last delay.
    host.clock->Advance(24ull * 3600 * 1000);
    EXPECT_EQ(LoginRequests(), 6u);
}

TEST_F(PluginEngineE2ETest, AnEngineTheHostShutDownSignsInNoMore) {
    host.login.SetAccount(kAccount, Refused());
    host.Start();
    host.Settle();
    host.OnMain([&] { host.engine->Uninit(); });
    // Capturing starts after the first login, whose own log line would otherwise match; 10000 ms
    // is when the first retry would be due.
    vx::LogCapture log;
    host.clock->Advance(10000);
    EXPECT_FALSE(log.Contains("Login, mDaboUin", "CNEXEngine"));
}

// The delivery holds the engine for the call: the relogin step after the listeners finds an engine
// that is shut down (then let go, or kept by its host), and arms nothing.
class PluginEngineShutDownAtLoginTest : public PluginEngineE2ETest, public ::testing::WithParamInterface<bool> {};

TEST_P(PluginEngineShutDownAtLoginTest, ArmsNoReloginAfterTheListeners) {
    const bool release = GetParam();
    host.login.SetAccount(kAccount, Refused());
    CComPtr<IPluginObject> engine = StartOwnEngine();
    CComPtr<ReleasingLoginSubscriber> releaser(new ReleasingLoginSubscriber(engine, release));
    host.host->Context()->SubscribeHostEvent(IID_OF(NEXEngineEvents), GUID_NULL, nullptr,
                                             static_cast<NEXEngineEvents*>(releaser.get()));
    host.OnMain([&] { engine->Init(); });
    host.Settle();
    EXPECT_EQ(releaser->Heard(), std::vector<std::string>{"OnLogin(5)"});
    // Confirms that the listener ran its branch: the test's pointer is empty when released, still
    // set when kept.
    EXPECT_EQ(static_cast<bool>(engine), !release);
    vx::LogCapture log;
    host.clock->Advance(10000);
    EXPECT_FALSE(log.Contains("Login, mDaboUin", "CNEXEngine"));
    EXPECT_EQ(LoginRequests(), 1u);
    // A kept engine is let go on the main loop, not by the pointer's destructor on the test's
    // thread.
    host.OnMain([&] { engine.Release(); });
}

INSTANTIATE_TEST_SUITE_P(ReleasedOrKept, PluginEngineShutDownAtLoginTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Released" : "Kept");
                         });

TEST_F(PluginEngineE2ETest, AnEngineReleasedWithoutUninitHearsNoLaterEvent) {
    host.login.SetAccount(kAccount, Good());
    CComPtr<IPluginObject> engine = StartOwnEngine();
    Subscribe();
    host.OnMain([&] { engine->Init(); });
    host.Settle();
    ASSERT_EQ(logins->Heard(), std::vector<std::string>{"OnLogin(0)"});
    host.OnMain([&] { engine.Release(); });
    // The sink is still there after the engine has gone. The event raised on it must not reach the
    // subscriber, whose list stays at the one earlier login.
    plugin::GetEngineEventSink()->OnLogin(3, nullptr);
    host.Settle();
    EXPECT_EQ(logins->Heard(), std::vector<std::string>{"OnLogin(0)"});
}

// A success does not rewind the schedule. The two failures use up the 10000 and 60000 ms delays,
// so the failure after the good login waits 300000 ms: still three requests at 299999 ms, the
// fourth one millisecond later.
TEST_F(PluginEngineE2ETest, FailureFailureSuccessFailureArmsTheThirdTimer) {
    host.login.SetAccount(kAccount, Refused());
    Subscribe();
    host.Start();
    host.Settle();
    host.clock->Advance(10000);  // the second attempt fails too
    ASSERT_EQ(LoginRequests(), 2u);
    host.login.SetAccount(kAccount, Good());
    host.clock->Advance(60000);
    ASSERT_EQ(LoginRequests(), 3u);
    EXPECT_EQ(logins->Heard(), (std::vector<std::string>{"OnLogin(5)", "OnLogin(5)", "OnLogin(0)"}));

    // The session is lost later: the core reports the failed login again.
    host.login.SetAccount(kAccount, Refused());
    // Raised on the sink without a request to the back end, so the count stays at three until the
    // timer fires.
    plugin::GetEngineEventSink()->OnLogin(3, nullptr);
    host.Settle();
    host.clock->Advance(299999);
    EXPECT_EQ(LoginRequests(), 3u);
    host.clock->Advance(1);
    EXPECT_EQ(LoginRequests(), 4u);
}

TEST_F(PluginEngineE2ETest, ADevicesDataPointReachesOnlyTheSubscriberOfItsProperty) {
    host.login.SetAccount(kAccount, Good());
    host.devices.SetAccount(kTinyId);
    host.devices.AddDevice(kSensor, {});
    host.Start();
    host.Settle();

    CComPtr<apps::DataPointSubscriber> temperature(new apps::DataPointSubscriber),
        humidity(new apps::DataPointSubscriber);
    const std::wstring sensor = std::to_wstring(kSensor);
    // Both subscribers listen to the same interface and the same device; the property id in the
    // filter, 7 or 9, is all that tells them apart. The push below carries property 7 alone, so
    // the second list must stay empty.
    host.host->Context()->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL,
                                             apps::DataPointFilter(sensor, L"7"),
                                             static_cast<NEXPushEvents*>(temperature.get()));
    host.host->Context()->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL,
                                             apps::DataPointFilter(sensor, L"9"),
                                             static_cast<NEXPushEvents*>(humidity.get()));
    host.devices.PushDataPoints(kSensor, "set_data_point", {{7, "23.5", "string", "1"}});
    host.Settle();

    EXPECT_EQ(temperature->Heard(),
              std::vector<std::string>{"OnRecvDataPoint(" + std::to_string(kSensor) + ",7,23.5)"});
    EXPECT_TRUE(humidity->Heard().empty());
}

}  // namespace
