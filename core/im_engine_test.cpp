/*
 * Drives the process-wide engine through logins, sends and device operations, and checks its
 * state, log lines, notifications and outgoing requests. The recording sender never replies, so a
 * login ends only when a test calls OnLoginResult. Calls made directly from a test are merely
 * posted and need Sync before their effect can be checked; RunOnMain runs a call on "Main" and
 * brings back its real answer. Engine, listener and sender outlast each test and are not reset
 * here, so exact login counts assume a process that has sent none before.
 */
#include "core/im_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/device_sdk_api.h"
#include "core/devices/device_mgr.h"
#include "core/hub.h"
#include "core/session/login.h"
#include "core/testing/recording_listener.h"
#include "core/testing/recording_sender.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using core::testing::RecordingListener;
using core::testing::RecordingSender;

// The engine on a started core with a recording host sender: nothing answers, so every login
// stays under way until the test reports a result.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The core is initialised before the sender is attached, and both come before the engine
        // is used, so that the requests of a test's first login are recorded.
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir, &Listener()));
        DeviceSdkApi::SetDeviceNetChannel(&Sender(), 0);
        engine = GetIMEngine();
    }

    // Both outlive "Main", which may still call them after the test.
    static RecordingListener& Listener() {
        static auto* listener = new RecordingListener;
        return *listener;
    }
    static RecordingSender& Sender() {
        static auto* sender = new RecordingSender;
        return *sender;
    }

    // Returns once every call posted before it has run.
    void Sync() { ASSERT_TRUE(engine->QueryLoginInfo(0, 0)); }
    // Waits until `fn` has run on "Main", which is what makes capturing the locals by reference
    // valid. It must not be called from "Main" itself: the task would wait for work that only it
    // can run.
    static bool RunOnMain(const std::function<bool()>& fn) {
        bool result = false;
        CVXEvent done;
        GetMainTask()->Post([&] {
            result = fn();
            done.Signal();
        });
        done.Wait();
        return result;
    }
    static size_t LoginsSent() {
        size_t count = 0;
        // The comparison adds 1 for a request with the login command and 0 for others.
        for (const auto& r : Sender().Requests()) count += r.serviceCmd == kLoginServiceCmd;
        return count;
    }

    vx::ScopedManualClock clock;  // before "Main" starts
    // Declared before m_dir, since members are initialised in this order and m_dir takes its path
    // from it.
    const vx::testing::ScopedTempDir m_tmp{"nex_engine"};
    const std::string m_dir = m_tmp.Path();
    CIMEngine* engine = nullptr;
};

TEST_F(EngineTest, SecondLoginBeforeTheResultIsIgnored) {
    vx::LogCapture log;
    EXPECT_TRUE(engine->Login());
    // Still answers true, as the call is only posted here; that it was ignored shows in the log
    // and in the request count.
    EXPECT_TRUE(engine->Login());
    Sync();
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggingIn);
    EXPECT_EQ(LoginsSent(), 1u);
    EXPECT_TRUE(log.Contains("Call Login(imengine,clogin),sdk is logining, ignore login this time",
                             "smartdevice.engine"));
}

TEST_F(EngineTest, LoginResultsMoveTheState) {
    // No login was started first: OnLoginResult takes a result in whatever state the engine is.
    EXPECT_TRUE(RunOnMain([this] { return engine->OnLoginResult(0); }));
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggedIn);
    EXPECT_FALSE(RunOnMain([this] { return engine->OnLoginResult(1); }));
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateIdle);
    // A failed login leaves the engine ready for the next one.
    EXPECT_TRUE(engine->Login());
    Sync();
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggingIn);
    EXPECT_TRUE(engine->Logout());
    Sync();
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateIdle);
}

TEST_F(EngineTest, QueryLoginInfoReturnsOnlyAfterEveryEarlierPostedCall) {
    CVXEvent gate;
    GetMainTask()->Post([&] { gate.Wait(); });  // "Main" runs nothing posted after this yet
    // Failure first, success second: a final kStateLoggedIn shows that the later of the two posted
    // calls has run as well.
    EXPECT_TRUE(engine->OnLoginResult(1));
    EXPECT_TRUE(engine->OnLoginResult(0));

    std::atomic<bool> returned{false};
    // Taken after both results were posted, so that they do not count as the arrival of the query.
    const uint64_t before = vx::TaskActivity();
    std::thread caller([&] {
        EXPECT_TRUE(engine->QueryLoginInfo(7, 8));
        returned = true;
    });
    while (vx::TaskActivity() == before) std::this_thread::yield();  // the query is queued
    EXPECT_FALSE(returned.load());
    // Neither posted result has run while the gate is closed, so the state is still the initial
    // one.
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateIdle);
    gate.Signal();
    caller.join();
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggedIn);
}

// Keeps what the last callback received. The head is copied because the engine passes a pointer to
// a local of SendCCMsg, which is gone once the send returns; `data` is kept as a bare pointer and
// only compared with null.
struct CCResult {
    uint32_t result = 0;
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    DEVMSG::tagMsgHead head;
    int calls = 0;
};
// Global because RecordCCResult is a free function without a context argument. It is written on
// "Main" and read after RunOnMain has returned, so it needs no lock.
CCResult g_ccResult;

void RecordCCResult(uint32_t result, const uint8_t* data, uint32_t len, const DEVMSG::tagMsgHead* head) {
    g_ccResult.result = result;
    g_ccResult.data = data;
    g_ccResult.len = len;
    g_ccResult.head = *head;
    ++g_ccResult.calls;
}

TEST_F(EngineTest, SendCCMsgWithoutTinyIdStartsALoginAndTellsTheCallback) {
    const tag_bi_buf body({1, 2, 3});
    // A null callback is allowed: the refusal shows in the answer false, and the login still
    // starts.
    EXPECT_FALSE(RunOnMain([&] { return engine->SendCCMsg(77, 9, body, 0, 42, nullptr, 1, 1, 0); }));
    EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggingIn);
    EXPECT_EQ(LoginsSent(), 1u);

    // Failing the login brings the state back to idle. Otherwise the next send would pass the
    // guard because of the running login, and the refusal could not be seen.
    RunOnMain([this] { return engine->OnLoginResult(1); });
    EXPECT_FALSE(
        RunOnMain([&] { return engine->SendCCMsg(77, 9, body, 0, 42, &RecordCCResult, 1, 1, 0xABCD); }));
    ASSERT_EQ(g_ccResult.calls, 1);
    EXPECT_EQ(g_ccResult.result, 5u);
    EXPECT_EQ(g_ccResult.data, nullptr);
    EXPECT_EQ(g_ccResult.len, 0u);
    EXPECT_EQ(g_ccResult.head.dwToUin, 77u);
    EXPECT_EQ(g_ccResult.head.dwSubType, 9u);
    EXPECT_EQ(g_ccResult.head.dwUserWord, 42u);
    EXPECT_EQ(g_ccResult.head.ddwUserData, 0xABCDu);
    EXPECT_EQ(g_ccResult.head.dwBodyLen, 3u);
    // One login for each refused send.
    EXPECT_EQ(LoginsSent(), 2u);

    // With a login under way the message leaves through the host; its result waits for the reply.
    EXPECT_TRUE(RunOnMain([&] { return engine->SendCCMsg(77, 9, body, 0, 42, &RecordCCResult, 1, 1, 0); }));
    // Counts the message requests handed to the host. The callback count below stays at 1, because
    // an accepted send reports only when its reply arrives.
    size_t sends = 0;
    for (const auto& r : Sender().Requests()) sends += r.serviceCmd == "im_msg.msg_send";
    EXPECT_EQ(sends, 1u);
    EXPECT_EQ(g_ccResult.calls, 1);
}

TEST_F(EngineTest, DeviceOperationsBeforeLoginReportResultFiveAndStartALogin) {
    struct Case {
        const char* name;
        std::function<bool(CIMEngine*)> call;
        // The operation name expected in the guard's log line. It differs from `name` for
        // FetchBinderList, which logs as FetchProductInfo.
        const char* logText;
        const char* event;  // null: the operation reports through a slot the listener does not hear
    };
    const Case cases[] = {
        {"FetchDeviceList", [](CIMEngine* e) { return e->FetchDeviceList(); }, "FetchDeviceList",
         "OnDeviceOperationRst(0,10,5,0)"},
        {"QueryDeviceStatus",
         [](CIMEngine* e) {
             return e->QueryDeviceStatus({1, 2});
         },
         "QueryDeviceStatus", "OnDeviceOperationRst(0,11,5,0)"},
        {"UnBind", [](CIMEngine* e) { return e->UnBind(5); }, "UnBind", "OnDeviceOperationRst(0,7,5,0)"},
        {"SetRemark", [](CIMEngine* e) { return e->SetRemark(5, "desk"); }, "SetRemark",
         "OnDeviceOperationRst(0,4,5,0)"},
        {"FetchProductInfo", [](CIMEngine* e) { return e->FetchProductInfo(3); }, "FetchProductInfo",
         "OnDeviceOperationRst(0,5,5,0)"},
        {"FetchBinderList", [](CIMEngine* e) { return e->FetchBinderList({}); }, "FetchProductInfo",
         "OnDeviceOperationRst(0,5,5,0)"},
        {"QueryIsDeviceHasBeenBinded", [](CIMEngine* e) { return e->QueryIsDeviceHasBeenBinded(1, "sn"); },
         "QueryIsDeviceHasBeenBinded", nullptr},
    };
    size_t logins = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::LogCapture log;
        // The listener keeps the events of earlier cases, so each case checks only how many were
        // added.
        const size_t eventsBefore = Listener().Events().size();
        EXPECT_FALSE(RunOnMain([&] { return c.call(engine); }));
        EXPECT_TRUE(log.Contains(
            std::string("CIMEngine::") + c.logText + ",tinyid is 0,login may be failed,try login again...",
            "smartdevice.engine"));
        const auto events = Listener().Events();
        ASSERT_EQ(events.size(), eventsBefore + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_EQ(events.back(), c.event);
        }
        EXPECT_EQ(engine->GetState(), CIMEngine::kStateLoggingIn);
        // Every case is refused from idle and must send exactly one more login: the first case
        // expects 1, the seventh 7.
        EXPECT_EQ(LoginsSent(), ++logins);
        // Ends this case's login with a failure, so that the next case starts from idle and meets
        // the guard again.
        RunOnMain([this] { return engine->OnLoginResult(2); });
    }
}

TEST_F(EngineTest, DeviceOperationDuringALoginGoesToTheDeviceManager) {
    // Puts the engine into kStateLoggingIn, which lets the guard pass although there is still no
    // tiny id.
    ASSERT_TRUE(engine->Login());
    Sync();
    vx::LogCapture log;
    const size_t eventsBefore = Listener().Events().size();
    // The manager has no tiny id yet either: it sends nothing and reports 5 itself, without a login.
    EXPECT_FALSE(RunOnMain([this] { return engine->FetchDeviceList(); }));
    EXPECT_TRUE(log.Contains("[CDeviceBind::FetchDeviceList] tinyid is 0, fetch failed",
                             "smartdevice.device_mgr.device_list"));
    ASSERT_EQ(Listener().Events().size(), eventsBefore + 1);
    EXPECT_EQ(Listener().Events().back(), "OnDeviceOperationRst(0,10,5,0)");
    EXPECT_EQ(GetDeviceMgr()->GetFetchState(), CDeviceMgr::kNeverFetched);
    // Only the login made by the test itself: neither guard nor manager has added another.
    EXPECT_EQ(LoginsSent(), 1u);
}

TEST(EngineProxyTest, ProxyRoundTripsThroughTheBaseLibraryInUtf16) {
    // An engine of its own and no started core are enough, since the proxy pair does not go
    // through "Main".
    CIMEngine engine;
    // The accented letters take one unit in UTF-16 but two bytes in UTF-8, so a conversion that
    // merely narrowed or widened the characters would fail the comparison.
    EXPECT_TRUE(engine.SetProxyInfo(2, u"proxy.local", 8080, u"us\u00e9r", u"p\u00e4ss"));
    uint32_t type = 0, port = 0;
    std::u16string host, user, password;
    EXPECT_TRUE(engine.GetProxyInfo(&type, &host, &port, &user, &password));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(host, u"proxy.local");
    EXPECT_EQ(port, 8080u);
    EXPECT_EQ(user, u"us\u00e9r");
    EXPECT_EQ(password, u"p\u00e4ss");
    EXPECT_TRUE(engine.GetProxyInfo(nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
