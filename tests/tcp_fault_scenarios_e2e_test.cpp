// The core's own TCP session under faults: the login over the TCP channel with SSO framing to the
// back end's second port on loopback, with the back end misbehaving on cue. The channel sends a
// login three times, 5 s apart, before it gives up: a lost try is made good by the next one, and
// whatever happens the login ends in exactly one result.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "core/transport/sso_frame.h"
#include "platform/base/clock.h"
#include "platform/base/net.h"
#include "platform/base/settings.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_hello.h"
#include "sim/backend_login.h"
#include "sim/fault_backend.h"
#include "sim/sso_link.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kTryMs = 5000;

// Waits in real time for what travels over loopback; never for a time the protocol names.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class TcpFaultScenarioTest : public ::testing::Test {
protected:
    TcpFaultScenarioTest()
        : server(faults, "127.0.0.1", 0, GetSSOInitialKey(),
                 [this](const CBIBuffer& ticket) { return login.KeyOfTicket(ticket); }) {
        login.SetAccount(kAccount, {kTinyId, CBIBuffer("a2-ticket"), CBIBuffer("d2-ticket"),
                                    CBIBuffer("0123456789abcdef"), 0, std::nullopt});
        hello.SetInterval(60);
        serving = std::thread([this] { server.Run(); });
        vx::Settings::Instance().Set("server.address", "127.0.0.1");
        vx::Settings::Instance().Set("server.port", std::to_string(server.Port()));
        vx::SetLocalIpOverride(0x0A000001);
    }
    ~TcpFaultScenarioTest() override {
        server.Stop();
        serving.join();
        vx::SetLocalIpOverride(std::nullopt);
    }
    // Moves the clock by one try and lets what it sent reach the back end.
    void NextTry(size_t requests) {
        clock->Advance(kTryMs);
        ASSERT_TRUE(WaitUntil([&] { return Reached() >= requests; })) << Reached();
    }
    // Login requests that reached the back end, answered or lost.
    size_t Reached() const {
        const auto c = faults.GetCounters();
        return c.passed + c.dropped + c.replaced + c.lost;
    }

    // Installed before "Main" starts and never removed: "Main" keeps running after the test.
    vx::ManualClock* clock = [] {
        static auto* manual = new vx::ManualClock;
        vx::SetClock(manual);
        return manual;
    }();
    vx::testing::ScopedTempDir dir{"nex_tcp_fault"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::HelloService hello{backend};
    sim::FaultBackend faults{backend};
    sim::SsoLinkServer server;
    std::thread serving;
};

TEST_F(TcpFaultScenarioTest, LostTriesAreMadeGoodByTheNextAndTheLoginEndsOnce) {
    faults.DropNext(2);
    ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), &core::testing::ProcessListener()));
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    ASSERT_TRUE(WaitUntil([&] { return Reached() == 1; }));
    NextTry(2);
    EXPECT_TRUE(core::testing::ProcessListener().EventsStarting("OnLogin(").empty());
    NextTry(3);
    ASSERT_TRUE(
        WaitUntil([] { return !core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); }));
    clock->Advance(3 * kTryMs);  // past the last try's time-out
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    EXPECT_EQ(faults.GetCounters().dropped, 2u);
    EXPECT_EQ(login.Requests().size(), 1u);
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), kTinyId);
}

// A back end that answers with bytes no login reply reads as, then is away for every try: each
// login ends in one result, and the one after the back end is back succeeds.
TEST_F(TcpFaultScenarioTest, DamagedAnswersAndABackEndAwayEndEachLoginOnce) {
    faults.ReplaceNextAnswer(CBIBuffer{0x28, 0xFF, 0x00, 0x29});
    ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), &core::testing::ProcessListener()));
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    ASSERT_TRUE(WaitUntil([&] { return Reached() >= 1; }));
    for (size_t tries = 2; core::testing::ProcessListener().EventsStarting("OnLogin(").empty() && tries <= 4;
         ++tries) {
        clock->Advance(kTryMs);
        WaitUntil([&] {
            return Reached() >= tries || !core::testing::ProcessListener().EventsStarting("OnLogin(").empty();
        });
    }
    ASSERT_TRUE(
        WaitUntil([] { return !core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); }));
    clock->Advance(3 * kTryMs);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(3,)"});  // undecodable: its time-out

    faults.SetDown(true);
    const size_t before = Reached();
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    ASSERT_TRUE(WaitUntil([&] { return Reached() == before + 1; }));
    NextTry(before + 2);
    NextTry(before + 3);
    clock->Advance(kTryMs);
    ASSERT_TRUE(
        WaitUntil([] { return core::testing::ProcessListener().EventsStarting("OnLogin(").size() == 2; }));
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(3,)");

    faults.SetDown(false);
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    ASSERT_TRUE(
        WaitUntil([] { return core::testing::ProcessListener().EventsStarting("OnLogin(").size() == 3; }));
    clock->Advance(3 * kTryMs);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), 3u);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(0,)");
}

// The login's reply cut in the middle of its frame, the connection ending there: the login ends
// once, as a failed send, and the next one, on a new connection, succeeds.
TEST_F(TcpFaultScenarioTest, AReplyCutMidFrameEndsTheLoginOnceAndTheNextSucceeds) {
    server.CutNextReply();
    ASSERT_TRUE(DeviceSdkApi::Initialize(dir.Path(), &core::testing::ProcessListener()));
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    ASSERT_TRUE(WaitUntil([&] { return Reached() == 1; }));
    for (int i = 0; i < 4 && core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); ++i) {
        clock->Advance(kTryMs);
        WaitUntil([] { return !core::testing::ProcessListener().EventsStarting("OnLogin(").empty(); });
    }
    clock->Advance(3 * kTryMs);
    ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(2,)"});  // the connection was lost

    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    for (int i = 0; i < 4 && core::testing::ProcessListener().EventsStarting("OnLogin(").size() < 2; ++i) {
        WaitUntil([] { return core::testing::ProcessListener().EventsStarting("OnLogin(").size() == 2; });
        if (core::testing::ProcessListener().EventsStarting("OnLogin(").size() < 2) clock->Advance(kTryMs);
    }
    clock->Advance(3 * kTryMs);
    ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), 2u);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(0,)");
    EXPECT_EQ(server.GetConnectionCount(), 2u);
}

}  // namespace
