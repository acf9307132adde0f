// The plug-in's engine end to end in process: start-up in the host's order, the login over the
// host's CS requests (command 985) to the simulated back end, event delivery to host-side
// subscribers, the relogin schedule on the manual clock, and device data points through the
// data-point notification.
#include <gtest/gtest.h>

#include "apps/nexhost/engine_subscribers.h"
#include "core/im_notify.h"
#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "plugin/engine_event_sink.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kSensor = 9000000001ULL;

sim::LoginAccount Good() {
    sim::LoginAccount a;
    a.u64TinyId = kTinyId;
    a.bufA2 = CBIBuffer("a2-ticket");
    a.bufD2 = CBIBuffer("d2-ticket");
    a.bufD2Key = CBIBuffer("0123456789abcdef");
    return a;
}

sim::LoginAccount Refused() {
    sim::LoginAccount a;
    a.dwResult = 5;
    return a;
}

class PluginEngineE2ETest : public ::testing::Test {
protected:
    void Subscribe() {
        host.host->Context()->SubscribeHostEvent(IID_OF(INEXEngineEvents), GUID_NULL, nullptr,
                                                 static_cast<INEXEngineEvents*>(logins.get()));
    }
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
    for (uint64_t delay : {10000, 60000, 300000, 1800000, 3600000}) {
        SCOPED_TRACE(delay);
        host.clock->Advance(delay - 1);
        EXPECT_EQ(LoginRequests(), expected);
        host.clock->Advance(1);
        EXPECT_EQ(LoginRequests(), ++expected);
    }
    host.clock->Advance(24ull * 3600 * 1000);
    EXPECT_EQ(LoginRequests(), 6u);
}

TEST_F(PluginEngineE2ETest, AnEngineTheHostShutDownSignsInNoMore) {
    host.login.SetAccount(kAccount, Refused());
    host.Start();
    host.Settle();
    host.OnMain([&] { host.engine->Uninit(); });
    vx::LogCapture log;
    host.clock->Advance(10000);
    EXPECT_FALSE(log.Contains("Login, mDaboUin", "CNEXEngine"));
}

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
    host.host->Context()->SubscribeHostEvent(IID_OF(INEXPushEvents), GUID_NULL,
                                             apps::DataPointFilter(sensor, L"7"),
                                             static_cast<INEXPushEvents*>(temperature.get()));
    host.host->Context()->SubscribeHostEvent(IID_OF(INEXPushEvents), GUID_NULL,
                                             apps::DataPointFilter(sensor, L"9"),
                                             static_cast<INEXPushEvents*>(humidity.get()));
    host.devices.PushDataPoints(kSensor, "set_data_point", {{7, "23.5", "string", "1"}});
    host.Settle();

    EXPECT_EQ(temperature->Heard(),
              std::vector<std::string>{"OnRecvDataPoint(" + std::to_string(kSensor) + ",7,23.5)"});
    EXPECT_TRUE(humidity->Heard().empty());
}

}  // namespace
