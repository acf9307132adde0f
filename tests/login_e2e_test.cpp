// The login end to end: the flat API and the engine on "Main", the device-net channel, the fake
// host channel and the simulated back end's data-service login.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/im_engine.h"
#include "core/session/app_info.h"
#include "core/testing/cs_sink_doubles.h"
#include "core/testing/current_processor.h"
#include "core/testing/recording_listener.h"
#include "core/transport/cs_processor.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_login.h"
#include "sim/fake_host_channel.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 123456789;
constexpr uint64_t kTinyId = 0x0011223344556677ULL;
// The product is 15000 ms. The no-answer case relies on it exactly: nothing may be reported at
// 14999 ms, and the result is due one millisecond later.
constexpr uint64_t kHostTimeOutMs = 3 * 5000;  // the login's tries × timeout

// The three tickets differ in length (3, 40 and 16 bytes) and content, so a mix-up between them
// shows in the comparisons. The A2 value has a zero byte in the middle, so code that handled it as
// a C string would keep one byte of three and fail.
sim::LoginAccount GoodAccount() {
    sim::LoginAccount account;
    account.u64TinyId = kTinyId;
    account.bufA2 = CBIBuffer{0xA2, 0x00, 0xA2};
    account.bufD2 = CBIBuffer(40, 0xD2);
    account.bufD2Key = CBIBuffer(16, 0x6B);
    return account;
}

// One signed-in-capable core: the flat API started in the plug-in's order, the fake host in front
// of a back end that knows the account.
class Session {
public:
    // The members declared with initializers are built before this body runs, so Initialize
    // already finds the manual clock in place. Its result is kept rather than asserted, because
    // gtest's ASSERT macros cannot be used in a constructor; callers have to check Started()
    // before going on.
    explicit Session(const std::string& dir) {
        m_bStarted = DeviceSdkApi::Initialize(dir, &core::testing::ProcessListener());
        DeviceSdkApi::InitFileTransfer((dir + "/recv").c_str(), nullptr);
        host = std::make_unique<sim::FakeHostChannel>(backend);
        login.SetAccount(kAccount, GoodAccount());
    }
    bool Started() const { return m_bStarted; }
    // Runs what is due now on every task: the posted login, the host, the reply on "Main".
    void Settle() { clock->Advance(0); }

    vx::ScopedManualClock clock;  // before "Main" and the host's task start
    sim::Backend backend;
    sim::LoginService login{backend};
    // Created in the constructor body, after Initialize. Declared after the back end and the login
    // service, it is destroyed before them, so the back end it was given outlives it.
    std::unique_ptr<sim::FakeHostChannel> host;

private:
    bool m_bStarted = false;
};

class LoginE2ETest : public ::testing::Test {
protected:
    // The session starts from the directory's path, so m_dir has to stay declared before s. The
    // same order removes the directory only after the session has gone.
    LoginE2ETest() : s(m_dir.Path()) {}
    void SetUp() override { ASSERT_TRUE(s.Started()); }

    vx::testing::ScopedTempDir m_dir{"nex_login_e2e"};
    Session s;
};

TEST_F(LoginE2ETest, LoginStoresTheTinyIdAndTicketsAndSendsNoHello) {
    // True says only that the call was taken. The outcome arrives as an OnLogin event once Settle
    // has run the posted work.
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    // The whole list is compared, so a second OnLogin would fail here as well as a wrong code.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateLoggedIn);
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), kTinyId);
    uint64_t queried = 0;
    DeviceSdkApi::QueryTinyId(&queried);
    EXPECT_EQ(queried, kTinyId);
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    EXPECT_EQ(info.bufA2, GoodAccount().bufA2);
    EXPECT_EQ(info.bufD2, GoodAccount().bufD2);
    EXPECT_EQ(info.bufD2Key, GoodAccount().bufD2Key);

    const auto requests = s.login.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].u64Uin, kAccount);
    EXPECT_EQ(vx::ToHex(requests[0].bufGuid.Span()), "5f3b7d19c4e2a86b0d7f13c95e2b4a71");
    EXPECT_EQ(requests[0].dwProductId, 0xFF1F13C3u);
    EXPECT_EQ(requests[0].dwAppType, 2u);
    EXPECT_EQ(requests[0].ddwDin, 0u);

    // The device-net channel does not frame, so the session sends no hello.
    s.clock->Advance(120000);
    for (const auto& sent : s.host->Sent()) EXPECT_NE(sent.strServiceCmd, "im_status.stat_hello");
}

TEST_F(LoginE2ETest, RefusedLoginReportsTheServiceResultAndLeavesTheEngineIdle) {
    sim::LoginAccount refused;
    refused.dwResult = 5;
    // Replaces the good entry that the Session constructor registered for the same account.
    s.login.SetAccount(kAccount, refused);
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(5,)"});
    EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateIdle);
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), 0u);
}

TEST_F(LoginE2ETest, UndecodableReplyReportsTwoAndTheNextLoginWorks) {
    const char* bodies[] = {
        "\x00\x11\x22",                                  // the tiny id cut short
        "\x00\x11\x22\x33\x44\x55\x66\x77\x00\x05\xA2",  // a2 runs past the body
    };
    // The bodies contain zero bytes, so their lengths cannot come from strlen. The first has 3 of
    // the tiny id's 8 bytes. The second has all 8, then a length of 5 with a single byte behind
    // it, so it ends at 11 where 15 would be needed.
    const size_t lengths[] = {3, 11};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Each round adds two events, a 2 and then a 0, so the checks count from here instead of
        // expecting a fixed total. The size is asserted before back() is read, which keeps an
        // older event from passing as the new one.
        const size_t before = core::testing::ProcessListener().EventsStarting("OnLogin(").size();
        sim::LoginAccount damaged;
        damaged.bufRawBody = CBIBuffer(bodies[i], lengths[i]);
        s.login.SetAccount(kAccount, damaged);
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        s.Settle();
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), before + 1);
        EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(2,)");
        EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateIdle);

        // The second attempt runs in the same engine, which shows that the bad reply left nothing
        // behind that blocks a login. It also means the second round starts from the logged-in
        // state, not from idle.
        s.login.SetAccount(kAccount, GoodAccount());
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        s.Settle();
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), before + 2);
        EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), "OnLogin(0,)");
        EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateLoggedIn);
    }
}

// Over the device-net channel the processor counts as connected from its start, so a login that
// the host cannot send reports 2 and one that gets no answer reports 3.
TEST_F(LoginE2ETest, FailuresOnTheHostSideReportTheirCodes) {
    struct Case {
        const char* name;
        bool failSend;
        uint64_t waitMs;
        const char* event;
    };
    const Case cases[] = {
        {"host refuses the send", true, 0, "OnLogin(2,)"},
        {"no answer", false, kHostTimeOutMs, "OnLogin(3,)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.host->SetFailSends(c.failSend);
        // Exactly one of the two faults is on in each case: either the send fails, or the send
        // works and its answer is lost. Setting both every round also clears what the previous
        // case left.
        s.host->SetDropAnswers(!c.failSend);
        const size_t before = core::testing::ProcessListener().EventsStarting("OnLogin(").size();
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        s.Settle();
        // A refused send is reported within Settle, so it needs no wait. For a lost answer the
        // clock stops at 14999 ms to show that nothing is reported early, and the last millisecond
        // brings the event.
        if (c.waitMs > 0) {
            s.clock->Advance(c.waitMs - 1);
            EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), before);
            s.clock->Advance(1);
        }
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").size(), before + 1);
        EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin(").back(), c.event);
        EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateIdle);
    }
}

TEST_F(LoginE2ETest, DeviceOperationBeforeTheLoginReportsFiveAndStartsALogin) {
    // The failed login leaves the engine idle but having been given an account. FetchDeviceList
    // takes none, so the login it starts depends on this earlier call.
    s.host->SetFailSends(true);
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(2,)"});
    s.host->SetFailSends(false);

    const size_t before = core::testing::ProcessListener().Events().size();
    ASSERT_TRUE(GetIMEngine()->FetchDeviceList());
    s.Settle();
    const auto events = core::testing::ProcessListener().Events();
    // Two events and their order are fixed: the operation is turned down first, and the result of
    // the login it started follows. The operation itself is not repeated after that login, or a
    // third event would appear.
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before], "OnDeviceOperationRst(0,10,5,0)");
    EXPECT_EQ(events[before + 1], "OnLogin(0,)");
    // The first login failed at the host and never reached the service, so the one request is the
    // login that the device operation started.
    EXPECT_EQ(s.login.Requests().size(), 1u);
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), kTinyId);
}

TEST_F(LoginE2ETest, ForcedOfflineIsAcknowledgedThenLogsOutAndStopsTheProcessor) {
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});

    static auto* sink = new core::testing::RecordingCSSink;  // outlives "Main"
    CRefPtr<tag_pt_cs_rq> pending(new tag_pt_cs_rq, false);
    // This request stays open through the kickout, so that stopping the processor has something to
    // end. The sink must hear of it exactly once, as a timeout.
    ASSERT_TRUE(core::testing::CurrentCSProcessor()->SendDataWithPB(pending.get(), "test.unanswered",
                                                                    CBIBuffer{0x08, 0x01, 0x10}, sink));
    vx::LogCapture log;
    s.login.PushForceOffline(*s.host, 7);
    s.Settle();
    // The 7 in the acknowledgement is the value passed to the push. It is answered at once, before
    // the logout delay begins to run out.
    EXPECT_EQ(s.login.ForceOfflineAcks(), (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0}}));

    // The logout comes 1000 ms after the push, tested from both sides: absent at 999, present at
    // 1000.
    s.clock->Advance(999);
    EXPECT_FALSE(log.Contains("[CLogin::Logout] instance info reset"));
    s.clock->Advance(1);
    EXPECT_TRUE(log.Contains("[CLogin::Logout] instance info reset"));

    // The processor stops 3000 ms after the logout, 4000 ms after the push. Until then it still
    // runs and the open request has heard nothing.
    s.clock->Advance(2999);
    EXPECT_TRUE(core::testing::CurrentCSProcessor()->IsRunning());
    EXPECT_TRUE(sink->Events().empty());
    s.clock->Advance(1);
    EXPECT_TRUE(log.Contains("[CLogin::OnTimer] OnServerPush_Kickout Stop CSProcess", "smartdevice.login"));
    EXPECT_TRUE(log.Contains("Stop cSeason[1]", "smartdevice.cs_processor"));
    EXPECT_FALSE(core::testing::CurrentCSProcessor()->IsRunning());
    EXPECT_EQ(sink->Kinds(), std::vector<std::string>{"timeout"});
}

constexpr uint64_t kOtherAccount = 222;

sim::LoginAccount OtherAccount() {
    sim::LoginAccount account = GoodAccount();
    // Only the tiny id differs from the good account's, so it alone tells whose answer was stored.
    account.u64TinyId = 0x2222;
    return account;
}

// What the store of `uin` holds as its tiny id (it loads into the record, which now names `uin`).
std::optional<uint64_t> StoredTinyId(uint64_t uin) {
    // The store is chosen by the uin in the record, so that has to be set before loading. The call
    // therefore changes the engine's current identity, and checks on the live record must come
    // before it. When loading fails, the tiny id is not read, since the record was written back
    // with the previous account's value.
    tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    info.u64Uin = uin;
    GetIndepAppInfo()->SetAppInfo(info);
    if (!GetIndepAppInfo()->loadAppInfo()) return std::nullopt;
    return GetIndepAppInfo()->GetTinyId();
}

// A Login while another runs is refused: the running one's answer goes to its own account only.
TEST_F(LoginE2ETest, ALoginWhileOneRunsIsRefusedAndLeavesTheIdentityAlone) {
    // The second account is one the service would accept, so a login that slipped through would
    // show as an extra request and a stored tiny id.
    s.login.SetAccount(kOtherAccount, OtherAccount());
    s.host->SetAnswerDelayMs(1000);
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    // The refused call still returns true; the refusal shows only in what follows: the uin stays,
    // and no second request or event appears.
    ASSERT_TRUE(DeviceSdkApi::Login(kOtherAccount));
    s.Settle();
    EXPECT_EQ(GetIndepAppInfo()->GetAppInfo().u64Uin, kAccount);

    s.clock->Advance(1000);  // the answer for the first account
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    EXPECT_EQ(s.login.Requests().size(), 1u);
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    EXPECT_EQ(info.u64Uin, kAccount);
    EXPECT_EQ(info.u64TinyId, kTinyId);
    EXPECT_EQ(StoredTinyId(kOtherAccount), std::nullopt);
    EXPECT_EQ(StoredTinyId(kAccount), kTinyId);
}

// The next login's request never goes out under the first one's sequence word, so the first answer,
// relayed again, is not taken for the second account's.
TEST_F(LoginE2ETest, AnAnswerOfAnEarlierLoginIsNotTakenForTheNextOnes) {
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    const sim::FakeHostChannel::SentRequest first = s.host->Sent().at(0);
    // Handing the recorded frame straight to the back end rebuilds the first answer without
    // passing through the host, so the host's list of sent requests does not grow.
    const std::optional<CBIBuffer> firstAnswer =
        s.backend.Handle({first.strServiceCmd, first.dwSeqWord, first.bufFrame});
    ASSERT_TRUE(firstAnswer);

    sim::LoginAccount silent = OtherAccount();
    // With no answer of its own, the second login is still waiting when the old one arrives, which
    // is the only state in which the mistake could happen.
    silent.bSilent = true;
    s.login.SetAccount(kOtherAccount, silent);
    ASSERT_TRUE(DeviceSdkApi::Login(kOtherAccount));
    s.Settle();
    std::vector<sim::FakeHostChannel::SentRequest> sent;
    for (const auto& request : s.host->Sent()) {
        if (request.strServiceCmd == sim::kLoginCommand) sent.push_back(request);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[1].dwSeqWord, first.dwSeqWord);

    s.host->InjectRecv(first.dwSeqWord, sim::kLoginCommand, *firstAnswer);
    s.Settle();
    // Had the old answer been taken, a second OnLogin(0,) would be listed, the state would be
    // logged in, and the first account's tiny id would be stored under the second.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
              std::vector<std::string>{"OnLogin(0,)"});
    EXPECT_EQ(GetIMEngine()->GetState(), CIMEngine::kStateLoggingIn);
    EXPECT_EQ(StoredTinyId(kOtherAccount), std::nullopt);
}

// The first process signs in and so stores the tiny id and the tickets; it reports by exit code.
int SignInOnce(const std::string& dir) {
    // Being local, the session is torn down on return, before the caller ends the process with
    // _exit.
    Session s(dir);
    if (!s.Started() || !DeviceSdkApi::Login(kAccount)) return 1;
    s.Settle();
    if (core::testing::ProcessListener().EventsStarting("OnLogin(") !=
            std::vector<std::string>{"OnLogin(0,)"} ||
        DeviceSdkApi::GetTinyId() != kTinyId) {
        std::fprintf(stderr, "first process: login failed\n");
        return 1;
    }
    return 0;
}

// A plain TEST, because the fixture would start a session, and with it "Main", before the fork.
TEST(LoginRestoreTest, ANewProcessRestoresTheStoredTinyIdWhileTheBackEndIsSilent) {
    const vx::testing::ScopedTempDir tmp("nex_login_e2e");
    const std::string& dir = tmp.Path();
    // Forked before this process starts any thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the destructors of this frame, so the child does not remove the directory that
    // the parent is about to read, and it does not run on into the rest of the test program.
    if (child == 0) ::_exit(SignInOnce(dir));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code means something only after a normal exit; a
    // child killed by a signal fails here too.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Session s(dir);
    ASSERT_TRUE(s.Started());
    // With answers dropped, the tiny id and tickets checked below can only come from what the
    // first process stored.
    s.host->SetDropAnswers(true);
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    s.Settle();
    EXPECT_TRUE(core::testing::ProcessListener().EventsStarting("OnLogin(").empty());
    // Still zero after the login call, which shows that the login alone does not restore it and
    // that LoadLocalInfo does. LoadLocalInfo takes no account, so the login has to name it first.
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), 0u);

    DeviceSdkApi::LoadLocalInfo();
    EXPECT_EQ(DeviceSdkApi::GetTinyId(), kTinyId);
    const tag_st_app_info info = GetIndepAppInfo()->GetAppInfo();
    EXPECT_EQ(info.bufA2, GoodAccount().bufA2);
    EXPECT_EQ(info.bufD2, GoodAccount().bufD2);
    EXPECT_EQ(info.bufD2Key, GoodAccount().bufD2Key);
}

}  // namespace
