// The core's own TCP session end to end: the login, the hello cycle and the reconnects over the
// TCP channel with SSO framing, against the back end's second port on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/hub.h"
#include "core/session/app_info.h"
#include "core/session/login.h"
#include "core/testing/recording_listener.h"
#include "core/transport/channel_mgr.h"
#include "core/transport/sso_frame.h"
#include "platform/base/clock.h"
#include "platform/base/net.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_hello.h"
#include "sim/backend_login.h"
#include "sim/sso_link.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kSilentAccount = 10004;
constexpr uint64_t kTinyId = 900000000000001ULL;

// Waits in real time for what travels over loopback; never for a time the protocol names.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class TcpSessionTest : public ::testing::Test {
protected:
    TcpSessionTest()
        : server(backend, "127.0.0.1", 0, GetSSOInitialKey(),
                 [this](const CBIBuffer& ticket) { return login.KeyOfTicket(ticket); }) {
        login.SetAccount(kAccount, {kTinyId, CBIBuffer("a2-ticket"), CBIBuffer("d2-ticket"),
                                    CBIBuffer("0123456789abcdef"), 0, std::nullopt});
        sim::LoginAccount silent;
        silent.bSilent = true;
        login.SetAccount(kSilentAccount, silent);
        hello.SetInterval(20);
        serving = std::thread([this] { server.Run(); });
        vx::Settings::Instance().Set("server.address", "127.0.0.1");
        vx::Settings::Instance().Set("server.port", std::to_string(server.Port()));
        vx::SetLocalIpOverride(0x0A000001);
    }
    ~TcpSessionTest() override {
        server.Stop();
        serving.join();
        vx::SetLocalIpOverride(std::nullopt);
    }
    void SignIn(uint64_t account) {
        ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), &core::testing::ProcessListener()));
        ASSERT_TRUE(DeviceSdkApi::Login(account));
    }
    size_t Hellos() const { return hello.Hellos().size(); }
    // The reply to the last hello has been handled once the next hello is scheduled.
    bool NextHelloScheduled() const {
        bool set = false;
        core::RunOnMain([&] { set = GetLogin()->GetHeartBeat()->IsTimerSet(300); });
        return set;
    }
    // Moves the clock and lets what it sent reach the back end.
    void AdvanceTo(size_t hellos, uint64_t ms) {
        clock->Advance(ms);
        ASSERT_TRUE(WaitUntil([&] { return Hellos() >= hellos; })) << Hellos();
    }
    void AwaitReply() {
        ASSERT_TRUE(WaitUntil([&] { return NextHelloScheduled(); }));
    }

    // Installed before "Main" starts and never removed: "Main" keeps running after the test.
    vx::ManualClock* clock = [] {
        static auto* manual = new vx::ManualClock;
        vx::SetClock(manual);
        return manual;
    }();
    vx::testing::ScopedTempDir dir{"nex_tcp_session"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::HelloService hello{backend};
    sim::SsoLinkServer server;
    std::thread serving;
};

// The login goes over the TCP channel; once signed in the frames carry the d2 ticket and its key,
// the first hello goes out at once and every reply's interval times the next.
TEST_F(TcpSessionTest, SignsInAndHellosAtTheServersInterval) {
    SignIn(kAccount);
    ASSERT_TRUE(
        WaitUntil([] { return !core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); }));
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), kTinyId);
    EXPECT_TRUE(GetChannelMgr()->IsSSO());
    ASSERT_TRUE(WaitUntil([&] { return Hellos() == 1; }));
    const sim::HelloRequest first = hello.Hellos()[0];
    EXPECT_EQ(first.dwClientType, 11u);
    EXPECT_EQ(first.strVersion, "1.0");
    EXPECT_EQ(first.strAppName, GetIndepAppInfo()->GetAppInfo().strAppName);

    // Interval 20: the next hello 20 s after the reply, not before.
    AwaitReply();
    clock->Advance(19000);
    EXPECT_EQ(Hellos(), 1u);
    hello.SetInterval(std::nullopt);  // from now on no field 3: 60 s
    AdvanceTo(2, 1000);
    AwaitReply();
    clock->Advance(59000);
    EXPECT_EQ(Hellos(), 2u);
    hello.SetInterval(0);  // an interval of 0 means 60 s as well
    AdvanceTo(3, 1000);
    AwaitReply();
    clock->Advance(59000);
    EXPECT_EQ(Hellos(), 3u);
    AdvanceTo(4, 1000);
    EXPECT_EQ(server.GetConnectionCount(), 1u);
    EXPECT_EQ(server.GetMalformedCount(), 0u);
}

// A request with 3 tries and 5000 ms goes out at 0, 5 and 10 s and times out about 15 s after it
// was queued: the login of an account the back end never answers ends with 3 (connected).
TEST_F(TcpSessionTest, UnansweredRequestIsResentThenTimesOut) {
    SignIn(kSilentAccount);
    ASSERT_TRUE(WaitUntil([&] { return login.Requests().size() == 1; }));
    clock->Advance(5000);
    ASSERT_TRUE(WaitUntil([&] { return login.Requests().size() == 2; }));
    clock->Advance(5000);
    ASSERT_TRUE(WaitUntil([&] { return login.Requests().size() == 3; }));
    clock->Advance(4000);
    EXPECT_TRUE(core::testing::ProcessListener().EventsStarting("OnLogin(").empty());
    clock->Advance(2000);
    ASSERT_TRUE(
        WaitUntil([] { return !core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); }));
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(3,)"});
    EXPECT_EQ(login.Requests().size(), 3u);
}

// A hello without reply times out; 30 s later the session reconnects and says hello again.
TEST_F(TcpSessionTest, HelloTimeOutReconnectsAfterThirtySeconds) {
    hello.SetSilent(true);
    SignIn(kAccount);
    ASSERT_TRUE(WaitUntil([&] { return Hellos() == 1; }));
    clock->Advance(5000);  // the hello's one try of 5000 ms is used up
    EXPECT_EQ(GetLogin()->GetHeartBeat()->GetTimeoutCount(), 1u);
    clock->Advance(29000);
    EXPECT_EQ(server.GetConnectionCount(), 1u);
    hello.SetSilent(false);
    AdvanceTo(2, 1000);
    EXPECT_EQ(server.GetConnectionCount(), 2u);
    // Answered again: back to the server's interval.
    AwaitReply();
    clock->Advance(19000);
    EXPECT_EQ(Hellos(), 2u);
    AdvanceTo(3, 1000);
    EXPECT_EQ(server.GetConnectionCount(), 2u);
}

// The network monitor reconnects when the local address changes and when the connection breaks.
TEST_F(TcpSessionTest, LocalIpChangeAndConnectionLossReconnect) {
    SignIn(kAccount);
    ASSERT_TRUE(WaitUntil([&] { return Hellos() == 1; }));
    AwaitReply();
    vx::SetLocalIpOverride(0x0A000002);
    clock->Advance(5000);
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 2; }));
    clock->Advance(5000);  // the new address is the one watched now
    EXPECT_EQ(server.GetConnectionCount(), 2u);

    server.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 3; }));
    AdvanceTo(2, 15000);  // the hello timer (20 s) still runs on the new connection
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
}

}  // namespace
