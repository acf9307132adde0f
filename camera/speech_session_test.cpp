/*
 * Runs the session against the host's speech engine on the message loops, with a manual clock.
 * Client calls go through OnMain, which lets the loops drain, so a check after it sees the
 * finished effect of the block. Two records are compared: the engine's steps from the trace, and
 * the listener's events with whether they came on the main loop. Taking either record empties it,
 * so a check covers just what happened since the last take.
 */
#include "camera/speech_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/host/message_loop.h"
#include "platform/host/testing/speech_engine_trace.h"

namespace {

using camera::SpeechSession;
using Steps = std::vector<std::string>;

struct Heard {
    // -1 for OnSessionStartFailed.
    int64_t event;
    uint32_t a;
    bool onMain;
    bool operator==(const Heard&) const = default;
};

// Counts references but never deletes itself, so the fixture can check at the end that the session
// gave back each one it took.
class RecordingListener : public camera::ISpeechSessionListener {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_OF(IUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_nRef; }
    ULONG Release() override { return --m_nRef; }  // lives on the test's stack
    HRESULT OnSessionEvent(uint32_t event, uint32_t a, uint32_t) override {
        Record(event, a);
        return S_OK;
    }
    HRESULT OnSessionStartFailed() override {
        Record(-1, 0);
        return S_OK;
    }
    std::vector<Heard> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_heard, {});
    }
    std::atomic<ULONG> m_nRef{0};

private:
    void Record(int64_t event, uint32_t a) {
        Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back({event, a, main && main->BelongsToCurrentThread()});
    }
    std::mutex m_lock;
    std::vector<Heard> m_heard;
};

class SpeechSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(true);
        camera::ISpeechSession* session = nullptr;
        ASSERT_EQ(com::CreateInstance<SpeechSession>(nullptr, camera::ISpeechSession::kIid,
                                                     reinterpret_cast<void**>(&session)),
                  S_OK);
        m_session = static_cast<SpeechSession*>(session);
    }
    // The session is released while the loops still run, and they drain before the shutdown; only
    // then must the listener's count be 0. The refusal switch is static and would otherwise carry
    // into the next test.
    void TearDown() override {
        if (m_session) m_session->Release();
        m_clock->Advance(0);
        Util::Misc::ShutdownAsyncMsgLoops();
        host::CMurlin2::SetSessionsRefused(false);
        EXPECT_EQ(m_listener.m_nRef.load(), 0u);
    }
    // Runs what the client does on the host's main loop, and lets every loop drain.
    void OnMain(const std::function<void()>& block) {
        ASSERT_TRUE(Util::Misc::RunOnMainLoop(block));
        m_clock->Advance(0);
    }

    vx::ScopedManualClock m_clock;
    host::testing::SpeechEngineTrace m_trace;
    RecordingListener m_listener;
    SpeechSession* m_session = nullptr;
};

TEST_F(SpeechSessionTest, StartEventsAndStopReachTheListenerInOrderOnTheMainLoop) {
    OnMain([&] {
        EXPECT_EQ(m_session->SetMode(1), S_OK);
        EXPECT_EQ(m_session->SetListener(&m_listener), S_OK);
        EXPECT_EQ(m_session->SetEngineOption(5), E_FAIL);  // not started
        EXPECT_EQ(m_session->Start(), S_OK);
    });
    EXPECT_EQ(m_trace.Take(), (Steps{"open 1", "start session"}));
    // Checked before SetEngineOption, which calls the engine on the client's own thread.
    EXPECT_EQ(m_trace.OffLogicLoop(), Steps{});
    // The engine is opened by a task on the logic loop, so an option set in Start's own block
    // could still find none.
    OnMain([&] { EXPECT_EQ(m_session->SetEngineOption(5), S_OK); });
    OnMain([&] { EXPECT_EQ(m_session->Stop(), S_OK); });
    EXPECT_EQ(m_trace.Take(), (Steps{"option 5", "stop session", "close"}));
    // The engine's "started" (0) and "option applied" (1, heard as 2); its "stopped" comes after Stop.
    EXPECT_EQ(m_listener.Take(), (std::vector<Heard>{{0, 0, true}, {2, 5, true}}));
}

TEST_F(SpeechSessionTest, ARefusedOpenPostsTheStartFailureToTheMainLoop) {
    host::CMurlin2::SetSessionsRefused(true);
    OnMain([&] {
        m_session->SetListener(&m_listener);
        EXPECT_EQ(m_session->Start(), S_OK);
    });
    EXPECT_EQ(m_trace.Take(), (Steps{"open 1", "close"}));
    EXPECT_EQ(m_listener.Take(), (std::vector<Heard>{{-1, 0, true}}));
    // Still marked started, without an engine, until Stop.
    OnMain([&] {
        EXPECT_EQ(m_session->Start(), S_FALSE);
        EXPECT_EQ(m_session->SetEngineOption(1), E_FAIL);
        EXPECT_EQ(m_session->Stop(), S_OK);
    });
    host::CMurlin2::SetSessionsRefused(false);
    // Stop kept the listener, so a new Start needs no SetListener.
    OnMain([&] { EXPECT_EQ(m_session->Start(), S_OK); });
    EXPECT_EQ(m_trace.Take(), (Steps{"open 1", "start session"}));
}

TEST_F(SpeechSessionTest, StartIsRefusedTwiceWithoutAListenerAndInMode3) {
    OnMain([&] {
        EXPECT_EQ(m_session->Start(), E_FAIL);  // no listener
        m_session->SetListener(&m_listener);
        // SetMode takes any value while stopped; mode 3 is refused at Start, which leaves the mark
        // clear, so SetMode(0) works below.
        EXPECT_EQ(m_session->SetMode(SpeechSession::kRefusedMode), S_OK);
        EXPECT_EQ(m_session->Start(), E_FAIL);
    });
    EXPECT_EQ(m_trace.Take(), Steps{});
    OnMain([&] {
        m_session->SetMode(0);
        EXPECT_EQ(m_session->Start(), S_OK);
        EXPECT_EQ(m_session->Start(), S_FALSE);
        RecordingListener other;
        EXPECT_EQ(m_session->SetListener(&other), E_FAIL);
        // Refused even for the current listener, as the started mark is tested before the pointers
        // are compared.
        EXPECT_EQ(m_session->SetListener(&m_listener), E_FAIL);
        EXPECT_EQ(m_session->SetMode(2), E_FAIL);
    });
    EXPECT_EQ(m_trace.Take(), (Steps{"open 1", "start session"}));
}

TEST_F(SpeechSessionTest, EngineEventsAreTranslatedAndDroppedWhileStopped) {
    OnMain([&] {
        EXPECT_EQ(m_session->SetListener(&m_listener), S_OK);
        EXPECT_EQ(m_session->SetListener(&m_listener), S_OK);  // already the listener
        EXPECT_EQ(m_session->OnEngineEvent(0, 1, 2), 0u);      // not started: dropped
        m_session->Start();
    });
    // Drops the engine's own started event, so the list below holds just the injected ones.
    m_listener.Take();
    OnMain([&] {
        // Events 0, 1 and 2 carry 10, 11 and 12 and are heard as 0, 2 and 1; 3 and 99 lie past the
        // table and are dropped, with 0 returned all the same.
        for (uint32_t event : {0u, 1u, 2u, 3u, 99u}) EXPECT_EQ(m_session->OnEngineEvent(event, 10 + event, 0), 0u);
        EXPECT_FALSE(m_session->SetDataInput(nullptr));
        m_session->Stop();
        // Stop cleared the mark at once, so this is dropped whether or not the posted close has
        // run.
        m_session->OnEngineEvent(1, 0, 0);
    });
    EXPECT_EQ(m_listener.Take(), (std::vector<Heard>{{0, 10, true}, {2, 11, true}, {1, 12, true}}));
}

TEST_F(SpeechSessionTest, StopThenStartClosesTheOldEngineBeforeOpeningANewOne) {
    OnMain([&] {
        m_session->SetListener(&m_listener);
        m_session->Start();
    });
    m_trace.Take();
    OnMain([&] {
        // Stop detaches the engine at once, so Start posts an open behind the posted close instead
        // of reusing the old engine.
        m_session->Stop();
        m_session->Start();
    });
    EXPECT_EQ(m_trace.Take(), (Steps{"stop session", "close", "open 1", "start session"}));
    // Released while running: the engine goes at once, on the releasing thread.
    OnMain([&] {
        m_session->Release();
        m_session = nullptr;
    });
    EXPECT_EQ(m_trace.Take(), (Steps{"stop session", "close"}));
}

}  // namespace
