/*
 * Checks how calls reach the "Main" task: posted from another thread, waited for, or run in place
 * when already there. Recorder plays the manager: Record posts itself, Hold parks "Main" on an
 * event so that later calls pile up in the queue, and Sum waits for an answer that includes the
 * number of recorded calls. The tests share the one "Main" task of the process, so a test that
 * parks it must signal its gate before it ends.
 */
#include "core/hub.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

// A manager of the core's pattern: each public method runs in place on "Main" or posts itself there.
class Recorder : public CAsynCall {
public:
    bool Record(int thread, int index) {
        if (!IsOnMainTask()) return core::PostToMain<&Recorder::Record>("Record", this, thread, index);
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(thread, index);
        return true;
    }
    bool Hold(CVXEvent* gate) {
        if (!IsOnMainTask()) return core::PostToMain<&Recorder::Hold>("Hold", this, gate);
        gate->Wait();
        return true;
    }
    int Sum(int a, int b, std::string text) {
        if (!IsOnMainTask()) return core::SyncOnMain<&Recorder::Sum>("Sum", this, a, b, text);
        // Count takes m_mutex itself and std::mutex is not recursive, so Sum must not hold the
        // lock here.
        return a + b + static_cast<int>(text.size()) + static_cast<int>(Count());
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    std::vector<std::pair<int, int>> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Guards m_calls, which "Main" appends to while a test thread may be reading it.
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_calls;
};

using tag_ac_RecorderRecord = tag_ac_method<&Recorder::Record>;
static_assert(std::is_same_v<tag_ac_RecorderRecord::Args, std::tuple<int, int>>);

TEST(HubTest, MainTaskStartsOnceAndHasNoIdBefore) {
    // Holds only if nothing in this process has started "Main" earlier, so this test has to run
    // before the others.
    EXPECT_EQ(GetMainTask(), nullptr);
    EXPECT_EQ(GetMainTaskThreadId(), 0u);
    EXPECT_FALSE(IsOnMainTask());
    StartMainTask();
    CVXTaskBase* task = GetMainTask();
    const uint64_t id = GetMainTaskThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(task->GetName(), "Main");
    StartMainTask();
    EXPECT_EQ(GetMainTask(), task);
    EXPECT_EQ(GetMainTaskThreadId(), id);
}

TEST(HubTest, CallsFromOtherThreadsReturnAtOnceAndRunOnMainInEachThreadsOrder) {
    StartMainTask();
    Recorder recorder;
    CVXEvent gate;
    ASSERT_TRUE(recorder.Hold(&gate));  // "Main" is now busy: nothing posted after this can run yet

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&recorder, t] {
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(recorder.Record(t, i));
        });
    }
    for (auto& th : threads) th.join();  // every caller returned while "Main" was held
    EXPECT_EQ(recorder.Count(), 0u);

    gate.Signal();
    EXPECT_EQ(recorder.Sum(1, 2, "abc"), 1 + 2 + 3 + 300);  // waits for all earlier calls
    int next[3] = {0, 0, 0};
    // next[t] is the index expected from thread t: its calls must appear as 0, 1, 2 and so on,
    // while calls of different threads may interleave freely.
    for (auto [t, i] : recorder.Calls()) EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(next[0] + next[1] + next[2], 300);
}

TEST(HubTest, CallOnMainRunsInPlace) {
    StartMainTask();
    Recorder recorder;
    CVXEvent done;
    bool inPlace = false;
    int sum = 0;
    GetMainTask()->Post([&] {
        recorder.Record(9, 0);
        inPlace = recorder.Count() == 1;  // already recorded: it did not go through the queue
        sum = recorder.Sum(2, 3, "");     // a synchronous method on "Main" never waits
        done.Signal();
    });
    done.Wait();
    EXPECT_TRUE(inPlace);
    // 2 + 3, plus 0 for the empty text, plus the 1 call recorded just before.
    EXPECT_EQ(sum, 6);
}

TEST(HubTest, SyncCallOfADestroyedOwnerAnswersZeroInsteadOfHanging) {
    StartMainTask();
    // A second Recorder does the blocking, so that the one under test can be destroyed while
    // "Main" is still held.
    Recorder blocker;
    auto recorder = std::make_unique<Recorder>();
    CVXEvent gate;
    blocker.Hold(&gate);

    // Taken after Hold was posted, so that posting is not mistaken for the arrival of Sum.
    const uint64_t before = vx::TaskActivity();
    // Starts at -1 so that the expected 0 can only come from the abandoned call.
    int answer = -1;
    Recorder* target = recorder.get();
    std::thread caller([&] { answer = target->Sum(1, 1, ""); });
    while (vx::TaskActivity() == before) std::this_thread::yield();  // the call is queued
    recorder.reset();                                                // its calls can no longer run
    gate.Signal();
    caller.join();
    EXPECT_EQ(answer, 0);
}

TEST(HubTest, RootFolderUsesSlashes) {
    SetRootFolder("C:\\data\\NEX\\");
    EXPECT_EQ(GetRootFolder(), "C:/data/NEX/");
}

TEST(HubTest, ASynchronousCallMadeOnMainRunsInPlace) {
    StartMainTask();
    Recorder recorder;
    int sum = 0;
    bool ranOnMain = false;
    core::RunOnMain([&] {
        sum = core::SyncOnMain<&Recorder::Sum>("Sum", &recorder, 1, 2, std::string("ab"));
        ranOnMain = IsOnMainTask();
    });
    EXPECT_TRUE(ranOnMain);
    // Nothing was recorded, so Count adds 0 to 1 + 2 and the two characters.
    EXPECT_EQ(sum, 1 + 2 + 2);
}

}  // namespace
