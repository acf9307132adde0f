/*
 * Checks the order in which the main loop runs tasks, delayed tasks, host calls and timers that
 * are mixed together. Each case queues its calls inside one main-loop turn, the test then advances
 * a manual clock, and the calls append their letters to one shared string. Comparing that string
 * with the expected one shows the order, because the clock moves only when the test advances it.
 */
#include "platform/host/message_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/mv_timer.h"

namespace {

// What ran on the main loop, one letter per call; touched there only.
std::string g_ran;

Quillet::MessageLoop& Main() { return *Util::Misc::GetMainThreadLoop(); }

// A posted task that, when it runs, may post a follow-up task at once.
class Letter final : public Quillet::ITask {
public:
    Letter(char letter, char then) : m_letter(letter), m_then(then) {}
    void Run() override {
        g_ran += m_letter;
        // The follow-up is built with 0 as its own follow-up, so a chain ends after one extra
        // task.
        if (m_then) Main().PostTask(new Letter(m_then, 0));
    }
    void Clear() override {}

private:
    const char m_letter;
    const char m_then;
};

class TimerLetters final : public com::HostObject<IMVTimerCallback> {
public:
    // The timer id carries the letter: 'b' is passed as 98 and cast back here.
    HRESULT OnTimer(uint32_t id) override {
        g_ran += static_cast<char>(id);
        return S_OK;
    }
};

TEST(MessageLoopTest, ImmediateAndDelayedCallsRunByDueTimeThenPostingOrder) {
    enum Kind { kTask, kDelayedTask, kHostCall, kTimer };
    struct Post {
        Kind kind;
        uint32_t ms;  // delay; unused for kTask and kHostCall
        char letter;
        char then;  // a task the call posts when it runs (tasks only)
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;  // made in one main-loop turn
        std::string expected;
    };
    // In the last case a and b are both due at 10. When a runs it posts c, which is due no earlier
    // than 10 and was posted after b, so the result is "abc".
    const Case cases[] = {
        {"a delayed task of 0 ms posted first runs first",
         {{kDelayedTask, 0, 'a', 0}, {kTask, 0, 'b', 0}},
         "ab"},
        {"immediate calls of every kind keep their posting order",
         {{kTask, 0, 'a', 0}, {kHostCall, 0, 'b', 0}, {kDelayedTask, 0, 'c', 0}, {kTask, 0, 'd', 0}},
         "abcd"},
        {"delayed calls by due time, after what is due now",
         {{kDelayedTask, 20, 'a', 0}, {kTimer, 10, 'b', 0}, {kTask, 0, 'c', 0}},
         "cba"},
        {"equal due times in posting order",
         {{kDelayedTask, 10, 'a', 0}, {kTimer, 10, 'b', 0}, {kDelayedTask, 10, 'c', 0}},
         "abc"},
        {"a task posted when a call falls due waits behind calls due as early",
         {{kDelayedTask, 10, 'a', 'c'}, {kDelayedTask, 10, 'b', 0}},
         "abc"},
    };
    // Installed before the loops start, so that every due time is computed from this clock.
    vx::ScopedManualClock clock;
    Util::Misc::InitAsyncMsgLoops(false);
    CComPtr<TimerLetters> timers(new TimerLetters);
    for (const Case& c : cases) {
        g_ran.clear();
        // Nothing queued here can run until the block returns, so the whole list is waiting before
        // its first letter is written.
        ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
            for (const Post& p : c.posts) {
                switch (p.kind) {
                    case kTask:
                        Main().PostTask(new Letter(p.letter, p.then));
                        break;
                    case kDelayedTask:
                        Main().PostDelayedTask(new Letter(p.letter, p.then), p.ms);
                        break;
                    case kHostCall:
                        Main().Post([letter = p.letter] { g_ran += letter; });
                        break;
                    case kTimer:
                        MVTimer::SetTimeout(p.ms, timers, static_cast<uint32_t>(p.letter));
                        break;
                }
            }
        }));
        // 100 ms is past the longest delay, 20, so no call is left over for the next case.
        clock->Advance(100);
        EXPECT_EQ(g_ran, c.expected) << c.name;
    }
    Util::Misc::ShutdownAsyncMsgLoops();
}

}  // namespace
