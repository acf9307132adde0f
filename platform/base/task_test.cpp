/*
 * Runs real task threads against posted calls, scope calls, timers and watched descriptors, and
 * checks what ran, where, in what order and what was freed. The `ManualClockTest` cases move time
 * by hand, so due times can be compared exactly; the others run calls at once or wait on the
 * system clock. Results are gathered on the task's thread and read on the test's thread after a
 * drain, an `Advance` or under a lock. Timer owners are mostly deleted on their task through
 * `TimerOnTask`; the tests that don't do so are about that very rule.
 */
#include "platform/base/task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/async_call.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/timer.h"

namespace {

// Drains the task: returns once every call posted before it has run.
void Drain(CVXTaskBase& task) {
    // The call captures this stack variable by reference, which holds because Wait returns only
    // after the signal. Called on the task's own thread, Drain would wait for itself forever.
    CVXEvent done;
    task.Post([&] { done.Signal(); });
    done.Wait();
}

TEST(TaskTest, RunsPostedCallsOnItsThreadInPostingOrderPerThread) {
    CVXTaskIO task("T", 10, 1);
    ASSERT_TRUE(task.Start());
    const uint64_t taskThread = task.GetThreadId();
    ASSERT_NE(taskThread, 0u);

    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    bool allOnTask = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                task.Post([&, t, i] {
                    std::lock_guard lock(mutex);
                    allOnTask = allOnTask && vxthread_selfid() == taskThread &&
                                CVXTaskBase::GetCurrentTask() == &task;
                    seen.emplace_back(t, i);
                });
            }
        });
    }
    // The posters must have ended before the drain: only then does the drain's call stand behind
    // all 3 x 200 calls.
    for (auto& p : posters) p.join();
    Drain(task);

    ASSERT_EQ(seen.size(), 600u);
    EXPECT_TRUE(allOnTask);
    // Order is promised per posting thread only. With next[t] the index expected from thread t,
    // (0,0) (1,0) (0,1) passes, while (0,1) before (0,0) fails.
    int next[3] = {0, 0, 0};
    for (auto [t, i] : seen) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(TaskTest, StartTwiceKeepsOneThread) {
    CVXTaskIO task("T", 10, 1);
    EXPECT_EQ(task.GetThreadId(), 0u);
    task.Start();
    const uint64_t id = task.GetThreadId();
    task.Start();
    EXPECT_EQ(task.GetThreadId(), id);
}

// Counts live records and runs in statics, which all tests of the process share. Tests set `runs`
// to 0 first, but `alive` must come back to 0 by itself, so a leaked record would also fail a
// later test that checks it.
struct CountingRecord : tag_ac_base {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> runs{0};
    CountingRecord() {
        ++alive;
        runner = [](tag_ac_base*) { ++runs; };
    }
    ~CountingRecord() override { --alive; }
};

class Owner : public CAsynCall {};

// Wraps a new record in a call and pushes it, at once when delayMs is 0. The poster gives up its
// own reference last, so afterwards the record's life hangs on the call, and `alive` can return to
// 0.
void PostRecord(CVXTaskBase& task, Owner& owner, uint32_t delayMs = 0) {
    auto* arg = new CAsynCallArg(new CountingRecord);
    CScopeCall call(owner.GetCallProxy(), &CAsynCallProxy::AsynCall, arg, 0);
    if (delayMs) {
        CVXTaskBase::PushDelayTask(&task, call, delayMs);
    } else {
        CVXTaskBase::PushTask(&task, call);
    }
    arg->Release();
}

TEST(TaskTest, ScopeCallsRunOnceAndFreeTheirRecords) {
    CountingRecord::runs = 0;
    CVXTaskIO task("T", 10, 1);
    task.Start();
    Owner owner;
    for (int i = 0; i < 5; ++i) PostRecord(task, owner);
    Drain(task);
    EXPECT_EQ(CountingRecord::runs, 5);
    EXPECT_EQ(CountingRecord::alive, 0);
}

TEST(TaskTest, CallsOfADestroyedOwnerOrAStoppedTaskAreDroppedAndFreed) {
    CountingRecord::runs = 0;
    {
        CVXTaskIO task("T", 10, 1);  // not started: calls wait in the queue
        auto owner = std::make_unique<Owner>();
        PostRecord(task, *owner);
        // The owner goes while its call is still queued. Were the task started first, the call
        // could run before the reset and `runs` would be 1.
        owner.reset();
        task.Start();
        Drain(task);
        EXPECT_EQ(CountingRecord::runs, 0);

        Owner alive;
        PostRecord(task, alive, 5000);  // never due: dropped by Stop
        task.Stop();
    }
    // Checked after the block, when the task and both owners are gone, so calls dropped at any
    // stage have been counted.
    EXPECT_EQ(CountingRecord::runs, 0);
    EXPECT_EQ(CountingRecord::alive, 0);
}

TEST(TaskTest, PostedCapturesSmallAndLargeRunOnceAndAreFreedRunOrDropped) {
    auto token = std::make_shared<int>(0);
    std::array<char, 100> large{};
    {
        CVXTaskIO task("Calls", 10, 1);
        task.Start();
        CVXEvent done;
        task.Post([token] { ++*token; });                        // kept inline
        // The 100-byte array alone exceeds the 40 inline bytes. Its first element is 0, so this
        // call adds 10.
        task.Post([token, large] { *token += 10 + large[0]; });  // on the heap
        vx::TaskCall moved([token] { *token += 100; });
        vx::TaskCall target = std::move(moved);
        // Reading `moved` after the move is intended: moving clears the source's operations
        // pointer, which makes it false and leaves nothing for its destructor to do.
        EXPECT_FALSE(moved);
        task.Post(std::move(target));
        task.Post([&done] { done.Signal(); });
        done.Wait();
        // 1 + 10 + 100: each call ran exactly once, as a second run of one of them would change
        // the sum.
        EXPECT_EQ(*token, 111);
        // Only the test's own copy is left, so each call's capture was destroyed after its run,
        // before the task stopped.
        EXPECT_EQ(token.use_count(), 1);
        task.Stop();
    }
    {
        CVXTaskIO unstarted("Dropped", 10, 1);
        unstarted.Post([token] { ++*token; });
        unstarted.Post([token, large] { ++*token; });
        unstarted.PostDelayed([token] { ++*token; }, 10);
        // The test's copy plus one in each of the three waiting calls. Leaving the block destroys
        // the task with them unrun, so the count falls to 1 and the value stays 111.
        EXPECT_EQ(token.use_count(), 4);
    }
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 111);
}

TEST(TaskTest, NullTaskRefusesAPush) {
    Owner owner;
    auto* arg = new CAsynCallArg(new CountingRecord);
    CScopeCall call(owner.GetCallProxy(), &CAsynCallProxy::AsynCall, arg, 0);
    // Released before the push, so the record now depends on `call` alone. The refused push has to
    // leave it with `call`, whose end frees it.
    arg->Release();
    EXPECT_FALSE(CVXTaskBase::PushTask(nullptr, call));
}

// Notes each firing with its time and task. OnTimer runs on the task's thread while the test reads
// from its own, hence the lock.
class RecordingTimer : public CVXTimer {
public:
    explicit RecordingTimer(CVXTaskBase* task) : CVXTimer(0, task) {}
    void OnTimer(uint32_t id) override {
        std::lock_guard lock(m_mutex);
        m_fired.push_back({id, vx::GetClock().MonotonicMs(), CVXTaskBase::GetCurrentTask()});
    }
    struct Fire {
        uint32_t id;
        uint64_t atMs;
        CVXTaskBase* task;
    };
    // Returns a copy, so callers can walk it without the lock while further firings are added.
    std::vector<Fire> Fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::vector<Fire> m_fired;
};

// A timer owner goes on its task, as owners must.
struct DeleteOnTask {
    CVXTaskBase* task;
    void operator()(CVXTimer* timer) const {
        // RunOnTask comes back only after the call has run, so the timer is gone when the
        // pointer's reset returns. The task must still be running then.
        vx::testing::RunOnTask(*task, [timer] { delete timer; });
    }
};
using TimerOnTask = std::unique_ptr<RecordingTimer, DeleteOnTask>;

// `task` is where the timer gets deleted, `given` is what its constructor is told; they differ
// only for an owner made without a task.
TimerOnTask MakeTimerOn(CVXTaskBase& task, CVXTaskBase* given) {
    return TimerOnTask(new RecordingTimer(given), DeleteOnTask{&task});
}

class ManualClockTest : public ::testing::Test {
protected:
    // Declared before the task, so the manual clock is in place when the task is built and is
    // still there when the task is destroyed.
    vx::ScopedManualClock m_clock;
    CVXTaskIO m_task{"Timers", 10, 1};
    void SetUp() override { m_task.Start(); }
    TimerOnTask NewTimer() { return MakeTimerOn(m_task, &m_task); }
};

TEST_F(ManualClockTest, TimersFireOnceOrRepeatedlyOnTheOwnersTask) {
    auto timer = NewTimer();
    const uint64_t t0 = m_clock->MonotonicMs();
    // The arguments are the interval in ms, the id and the number of firings, where 0 repeats
    // until killed.
    timer->SetTimer(1000, 1, 1);
    timer->SetTimer(300, 2, 0);

    // One ms short of timer 1, so only the repeats at 300, 600 and 900 have fired.
    m_clock->Advance(999);
    std::vector<uint32_t> ids;
    for (auto& f : timer->Fired()) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 2, 2}));

    m_clock->Advance(1);
    auto fired = timer->Fired();
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired[3].id, 1u);
    EXPECT_EQ(fired[3].atMs, t0 + 1000);
    for (auto& f : fired) EXPECT_EQ(f.task, &m_task);
    EXPECT_EQ(fired[0].atMs, t0 + 300);
    EXPECT_EQ(fired[2].atMs, t0 + 900);

    m_clock->Advance(5000);
    size_t repeats = 0;
    for (auto& f : timer->Fired()) repeats += f.id == 1 ? 0 : 1;
    EXPECT_EQ(repeats, 20u);  // 6000 ms / 300 ms
    EXPECT_FALSE(timer->IsTimerSet(1));
}

TEST_F(ManualClockTest, KillTimerStopsOneOrAll) {
    auto timer = NewTimer();
    timer->SetTimer(100, 1, 0);
    timer->SetTimer(100, 2, 0);
    timer->SetTimer(100, 3, 0);
    // Killed before it was due, so 100 ms later only ids 1 and 3 fire. Then -1 stands for every
    // id, and the count stays at 2.
    timer->KillTimer(2);
    m_clock->Advance(100);
    EXPECT_EQ(timer->Fired().size(), 2u);
    timer->KillTimer(-1);
    m_clock->Advance(1000);
    EXPECT_EQ(timer->Fired().size(), 2u);
}

TEST_F(ManualClockTest, SettingAnIdAgainReplacesItsTimer) {
    auto timer = NewTimer();
    const uint64_t t0 = m_clock->MonotonicMs();
    timer->SetTimer(100, 7, 1);
    // Had the first setting survived, there would be two firings, at t0 + 100 and t0 + 500.
    timer->SetTimer(500, 7, 1);
    m_clock->Advance(1000);
    auto fired = timer->Fired();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].atMs, t0 + 500);
}

TEST_F(ManualClockTest, AnOwnerMadeWithoutATaskTakesTheFirstSettersTask) {
    auto timer = MakeTimerOn(m_task, nullptr);  // made on a thread that has no task
    // Asking and killing are harmless for an owner that has no task yet; only setting a timer
    // needs one.
    EXPECT_FALSE(timer->IsTimerSet(1));
    timer->KillTimer(1);
    {
        vx::LogCapture log;
        EXPECT_FALSE(timer->SetTimer(100, 1, 1));
        EXPECT_TRUE(log.Contains("without a task", "base.timer"));
    }
    bool set = false;
    // Set from a call on the task, so there is a current task for the owner to take.
    vx::testing::RunOnTask(m_task, [&] { set = timer->SetTimer(100, 1, 1); });
    EXPECT_TRUE(set);
    EXPECT_TRUE(timer->SetTimer(200, 2, 1));  // from here now too, onto the task it took
    m_clock->Advance(200);
    auto fired = timer->Fired();
    ASSERT_EQ(fired.size(), 2u);
    for (auto& f : fired) EXPECT_EQ(f.task, &m_task);
}

TEST_F(ManualClockTest, AdvanceWaitsForWorkHandedToOtherTasks) {
    CVXTaskIO second("Second", 10, 1);
    second.Start();
    std::atomic<int> steps{0};
    m_task.PostDelayed(
        [&] {
            ++steps;
            // Both calls are handed over from inside a running call, after Advance has begun. It
            // must keep waiting until `second` has run them too, or `steps` could still read 1 or
            // 2.
            second.PostDelayed([&] { ++steps; }, 0);
            second.Post([&] { ++steps; });
        },
        50);
    m_clock->Advance(50);
    EXPECT_EQ(steps, 3);
}

TEST_F(ManualClockTest, ReArmedTimersLeaveNoDeadEntriesInTheHeap) {
    auto timer = NewTimer();
    // The clock stands still, so nothing fires and only replacing or killing can remove entries.
    // With ids 0 to 2 at most three may remain after a million settings.
    for (uint32_t i = 0; i < 1'000'000; ++i) {
        timer->SetTimer(1000 + i % 7, i % 3, i % 2);
        if (i % 5 == 0) timer->KillTimer(static_cast<int>(i % 3));
    }
    EXPECT_LE(m_task.PendingDelayed(), 3u);
    timer->KillTimer(-1);
    EXPECT_EQ(m_task.PendingDelayed(), 0u);
}

TEST_F(ManualClockTest, DelayedCallsRunByDueTimeThenPostingOrderAndCancelledOnesNever) {
    const uint64_t t0 = m_clock->MonotonicMs();
    std::vector<int> ran;  // touched on the task only
    std::vector<std::pair<uint64_t, int>> expected;
    std::vector<uint64_t> handles;
    for (int i = 0; i < 300; ++i) {
        // 7919 % 50 is 19, so i = 0, 1, 2 fall due at t0 + 1, 20 and 39. The pattern repeats every
        // 50 calls, which puts six calls on each due time.
        const uint64_t due = t0 + 1 + (i * 7919) % 50;  // scattered, with many equal due times
        handles.push_back(m_task.PostAt(due, [&ran, i] { ran.push_back(i); }));
        if (i % 3 != 0) expected.push_back({due, i});
    }
    for (int i = 0; i < 300; i += 3) m_task.CancelAt(handles[i]);
    m_task.CancelAt(handles[0]);  // twice: a no-op
    EXPECT_EQ(m_task.PendingDelayed(), expected.size());
    // The sort must be stable: calls with equal due times keep their posting order, which is the
    // order the task has to follow.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The latest due time is t0 + 50, so this runs all 200 calls that were not cancelled.
    m_clock->Advance(51);
    std::vector<int> order;
    for (auto& e : expected) order.push_back(e.second);
    EXPECT_EQ(ran, order);
    // A handle whose slot was reused cancels nothing.
    bool ran2 = false;
    const uint64_t fresh = m_task.PostAt(t0 + 61, [&ran2] { ran2 = true; });
    m_task.CancelAt(handles[1]);
    // The clock goes from t0 + 51 to t0 + 71, past the fresh call's due time.
    m_clock->Advance(20);
    EXPECT_TRUE(ran2);
    EXPECT_NE(fresh, handles[1]);
}

TEST_F(ManualClockTest, DestroyedTimerNeverFires) {
    auto timer = NewTimer();
    timer->SetTimer(10, 1, 0);
    timer.reset();
    m_clock->Advance(100);  // would crash under the sanitizers if a stale owner were called
    SUCCEED();
}

// An I/O task sleeps in `poll` on its descriptors, yet a posted call wakes it and the clock's barrier
// runs its timers; a descriptor unwatched inside another one's report is not reported.
TEST_F(ManualClockTest, AnIoTaskServesItsDescriptorsBesideItsCallsAndTimers) {
    struct Reader : CVXIIoSink {
        void OnIoReady(short) override {
            char byte;
            if (::read(fd, &byte, 1) == 1) ++reads;
            // Runs at each report; dropping a descriptor that is no longer watched has to be
            // harmless.
            if (drop >= 0) task->UnwatchIo(drop);
        }
        CVXTaskBase* task = nullptr;
        int fd = -1;
        int drop = -1;
        std::atomic<int> reads{0};
    };
    int a[2], b[2];
    ASSERT_EQ(::pipe(a), 0);
    ASSERT_EQ(::pipe(b), 0);
    Reader first, second;
    first.task = second.task = &m_task;
    first.fd = a[0];
    first.drop = second.fd = b[0];
    ASSERT_EQ(::write(a[1], "x", 1), 1);
    ASSERT_EQ(::write(b[1], "x", 1), 1);
    // Both bytes are already written and both watches are set in one call, so one poll finds both
    // readable. The first reader, served first, then drops the second before its turn.
    vx::testing::RunOnTask(m_task, [&] {
        EXPECT_TRUE(m_task.WatchIo(a[0], POLLIN, &first));
        EXPECT_TRUE(m_task.WatchIo(b[0], POLLIN, &second));
    });
    auto timer = NewTimer();
    timer->SetTimer(1000, 1, 1);
    m_clock->Advance(1000);
    EXPECT_EQ(timer->Fired().size(), 1u);
    ASSERT_EQ(::write(a[1], "y", 1), 1);
    // The manual clock does not drive descriptors, so this waits in real time, up to 1000 x 5 ms.
    for (int i = 0; i < 1000 && first.reads < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // `reads` goes up before OnIoReady ends; the drain makes sure the callback has returned.
    Drain(m_task);
    EXPECT_EQ(first.reads, 2);
    EXPECT_EQ(second.reads, 0);
    // Unwatched before closing, so the task does not poll a descriptor number that is closed or
    // already reused.
    vx::testing::RunOnTask(m_task, [&] { m_task.UnwatchIo(a[0]); });
    for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

// An owner destroyed off its task while that task's thread runs may be inside its OnTimer there:
// debug builds stop loudly, whether a timer is still set or not.
TEST_F(ManualClockTest, AnOwnerDestroyedOffItsRunningTaskDies) {
    // The task's thread is running, and a plain fork would copy only the calling thread. This
    // style starts the test program afresh in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        bool leftSet;
    } cases[] = {{"a timer still set", true}, {"its timer ran out", false}};
    for (const auto& c : cases) {
        // With NDEBUG the macro merely runs the statement and expects no death.
        EXPECT_DEBUG_DEATH(
            {
                RecordingTimer timer(&m_task);
                timer.SetTimer(10, 1, 1);
                if (!c.leftSet) m_clock->Advance(10);
            },
            "a timer owner destroyed off its task \"Timers\"")
            << c.name;
    }
}

// The sanitizers' leak check is the assertion: an owner destroyed after its task stopped (its timers'
// calls dropped unrun) or from inside its own OnTimer still frees its timer records.
TEST_F(ManualClockTest, OwnersOutlivingTheirTaskOrEndingInOnTimerLeakNothing) {
    class SelfDestroying : public CVXTimer {
    public:
        explicit SelfDestroying(CVXTaskBase* task) : CVXTimer(0, task) {}
        // The timer is a repeating one, so after this the task must neither touch the owner nor
        // arm the next firing.
        void OnTimer(uint32_t) override { delete this; }
    };
    (new SelfDestroying(&m_task))->SetTimer(10, 1, 0);
    m_clock->Advance(10);

    // Held by a plain pointer and destroyed on the test's thread, which is allowed here because
    // the task has stopped by then.
    auto outliving = std::make_unique<RecordingTimer>(&m_task);
    outliving->SetTimer(1000, 1, 0);
    outliving->SetTimer(2000, 2, 1);
    m_task.Stop();
    outliving.reset();
    EXPECT_EQ(m_task.PendingDelayed(), 0u);
}

// On the system clock: timers set and killed from other threads while the task fires them.
TEST(TaskTest, TimersSetAndKilledFromOtherThreadsFireOnTheirTask) {
    CVXTaskIO task("Timers", 10, 1);
    task.Start();
    auto timer = MakeTimerOn(task, &task);
    std::vector<std::thread> setters;
    for (uint32_t id = 0; id < 3; ++id) {
        setters.emplace_back([&timer, id] {
            // Ends on a 2 ms once-timer that is left set.
            for (uint32_t i = 0; i < 3000; ++i) {
                // The last round, i = 2999, gives 2 ms, once, and no kill, as 2999 % 5 is 4. So
                // each id is sure to fire at least once.
                timer->SetTimer(i % 3, id, static_cast<int>(i % 2));
                if (i % 5 == 0) timer->KillTimer(static_cast<int>(id));
            }
        });
    }
    for (auto& s : setters) s.join();
    auto anySet = [&timer] { return timer->IsTimerSet(0) || timer->IsTimerSet(1) || timer->IsTimerSet(2); };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A once-timer clears itself by firing, so this normally ends within milliseconds; the limit
    // only keeps a failure from hanging.
    while (anySet() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(anySet());
    EXPECT_EQ(task.PendingDelayed(), 0u);
    std::array<bool, 3> fired{};
    for (auto& f : timer->Fired()) {
        // `at` throws on an id above 2 instead of writing past the array.
        fired.at(f.id) = true;
        EXPECT_EQ(f.task, &task);
    }
    EXPECT_EQ(fired, (std::array<bool, 3>{true, true, true}));
}

TEST(ClockTest, TickCountWrapsAt32Bits) {
    vx::ManualClock clock(0xFFFFFFFFULL - 5);
    vx::SetClock(&clock);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu - 5);
    // 4294967290 + 10 is 4294967300, which less 2^32 leaves 4.
    clock.Advance(10);
    EXPECT_EQ(GetTickCount(), 4u);
    EXPECT_EQ(vx_time(), 1767225600u);
    sysregulartime_hook([] { return 42u; });
    EXPECT_EQ(vx_regulartime(), 42u);
    sysregulartime_hook(nullptr);
    EXPECT_EQ(vx_regulartime(), vx_time());
    // The clock lives on this stack, so it must be taken out before the test returns.
    vx::SetClock(nullptr);
}

}  // namespace
