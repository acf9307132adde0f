/*
 * Drives the host timers with a manual clock and checks which ids reach a callback, in which order
 * and on which thread. The two callback classes record their calls, and the fixture starts the
 * message loops for each test and shuts them down after it. Reference counts show whether timers
 * and pending calls hold their callback and give it back.
 */
#include "platform/host/mv_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/clock.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/message_loop.h"

namespace {

class Callback final : public com::HostObject<IMVTimerCallback> {
public:
    HRESULT OnTimer(uint32_t id) override {
        fired.push_back(id);
        onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        return S_OK;
    }
    std::vector<uint32_t> fired;
    bool onMain = true;
};

class MVTimerTest : public ::testing::Test {
protected:
    // The members, the manual clock among them, are constructed before SetUp, so the loops start
    // with that clock in place.
    void SetUp() override { Util::Misc::InitAsyncMsgLoops(); }
    void TearDown() override { Util::Misc::ShutdownAsyncMsgLoops(); }
    vx::ScopedManualClock m_clock;
    CComPtr<Callback> m_callback{new Callback};
};

TEST_F(MVTimerTest, TimeoutsFireOnceAndIntervalsUntilErased) {
    ASSERT_EQ(MVTimer::SetTimeout(8000, m_callback, 955214), S_OK);
    ASSERT_EQ(MVTimer::SetInterval(180000, m_callback, 955215), S_OK);
    m_clock->Advance(7999);
    EXPECT_TRUE(m_callback->fired.empty());
    m_clock->Advance(1);
    EXPECT_EQ(m_callback->fired, std::vector<uint32_t>{955214});
    // The clock goes from 8000 to 548000, past the interval's due times 180000, 360000 and 540000.
    m_clock->Advance(3 * 180000);
    EXPECT_EQ(m_callback->fired, (std::vector<uint32_t>{955214, 955215, 955215, 955215}));
    EXPECT_EQ(MVTimer::EraseTimerCallback(m_callback, 955215), S_OK);
    // Reaches 728000, past 720000, where the erased interval would have fired a fourth time.
    m_clock->Advance(180000);
    EXPECT_EQ(m_callback->fired.size(), 4u);
    EXPECT_TRUE(m_callback->onMain);
}

TEST_F(MVTimerTest, SettingAKeyAgainReplacesItsTimer) {
    MVTimer::SetTimeout(1000, m_callback, 1);
    MVTimer::SetTimeout(5000, m_callback, 1);
    // The moment the replaced timer was due; the new one is due 4000 ms later.
    m_clock->Advance(1000);
    EXPECT_TRUE(m_callback->fired.empty());
    m_clock->Advance(4000);
    EXPECT_EQ(m_callback->fired, std::vector<uint32_t>{1});
}

TEST_F(MVTimerTest, IdZeroIsARealIdAndErasingItErasesEveryTimerOfThatCallback) {
    struct Case {
        const char* name;
        // The first case erases id 99, which is not armed, so all three timers still fire.
        uint32_t erased;  // erased on the first callback
        std::vector<uint32_t> firstHears;
    };
    const Case cases[] = {
        {"id 0 fires as any id does", 99, {0, 1, 2}},
        {"erasing id 0 erases all of the callback's timers", 0, {}},
        {"erasing another id erases only that one", 1, {0, 2}},
    };
    for (const Case& c : cases) {
        CComPtr<Callback> first(new Callback), other(new Callback);
        for (uint32_t id : {0u, 1u, 2u}) MVTimer::SetTimeout(100 + id, first, id);
        // The second callback shares id 0 with the first, to show that erasing goes by callback as
        // well as by id.
        for (uint32_t id : {0u, 7u}) MVTimer::SetTimeout(100 + id, other, id);
        EXPECT_EQ(MVTimer::EraseTimerCallback(first, c.erased), S_OK) << c.name;
        m_clock->Advance(1000);
        EXPECT_EQ(first->fired, c.firstHears) << c.name;
        EXPECT_EQ(other->fired, (std::vector<uint32_t>{0, 7})) << c.name;
    }
}

TEST_F(MVTimerTest, ArmedTimersHoldTheirCallbackUntilShutdown) {
    Callback* raw = m_callback.get();
    MVTimer::SetTimeout(60000, m_callback, 3);
    EXPECT_EQ(raw->AddRef(), 3u);  // ours, the timer's and this one
    raw->Release();
    Util::Misc::ShutdownAsyncMsgLoops();
    // Ours and this one: the shutdown gave the timer's reference back.
    EXPECT_EQ(raw->AddRef(), 2u);
    raw->Release();
    EXPECT_EQ(MVTimer::SetTimeout(1, m_callback, 3), E_FAIL);  // no main loop any more
    // Gives TearDown running loops to shut down again.
    Util::Misc::InitAsyncMsgLoops();
}

class AsyncCallback final : public com::HostObject<IMVAsyncCallback> {
public:
    HRESULT OnAsyncCallback(uint32_t param) override {
        calls.push_back(param);
        onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        return S_OK;
    }
    std::vector<uint32_t> calls;
    bool onMain = true;
};

TEST_F(MVTimerTest, AsyncCallbacksRunOnceEachOnALaterTurnUnlessErased) {
    CComPtr<AsyncCallback> kept(new AsyncCallback), erased(new AsyncCallback);
    // Set on the main loop itself: the call waits for a later turn, not for the clock.
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
        EXPECT_EQ(MVTimer::SetAsyncCallback(kept, 0), S_OK);
        EXPECT_EQ(MVTimer::SetAsyncCallback(kept, 5), S_OK);
        EXPECT_EQ(MVTimer::SetAsyncCallback(erased, 0), S_OK);
        // Erased in the turn that set it, before the loop can get to the call.
        EXPECT_EQ(MVTimer::EraseAsyncCallback(erased, 0), S_OK);
        EXPECT_TRUE(kept->calls.empty());
    }));
    // This empty block queues behind the pending calls, so they have run once it returns.
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([] {}));
    EXPECT_EQ(kept->calls, (std::vector<uint32_t>{0, 5}));
    EXPECT_TRUE(kept->onMain);
    EXPECT_TRUE(erased->calls.empty());
    // Ours and this one; a third would be a reference still held for the erased call.
    EXPECT_EQ(erased->AddRef(), 2u);  // the erased call gave its reference back
    erased->Release();
    EXPECT_EQ(MVTimer::SetAsyncCallback(nullptr, 0), E_POINTER);
}

}  // namespace
