#include "platform/host/mv_thread_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Worker final : public CMVThreadModel {
public:
    explicit Worker(std::atomic<int>& runs, bool deleteItself) : m_runs(runs), m_bDeleteItself(deleteItself) {}

private:
    void Run() override {
        ++m_runs;
        if (m_bDeleteItself) delete this;  // as when nobody is left to take it
    }
    std::atomic<int>& m_runs;
    const bool m_bDeleteItself;
};

TEST(MVThreadModelTest, RunsOnceAndIsJoinedByItsDeleterOrLetGoByItsOwnThread) {
    std::atomic<int> runs{0};
    {
        Worker worker(runs, false);
        EXPECT_TRUE(worker.StartThread());
        EXPECT_FALSE(worker.StartThread());
        for (int i = 0; i < 500 && runs.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }  // joined here
    EXPECT_EQ(runs.load(), 1);
    (new Worker(runs, true))->StartThread();
    // The workers' ends are waited for (no protocol time).
    for (int i = 0; i < 500 && runs.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(runs.load(), 2);
}

// Runs until it is asked to end.
class Poller final : public CMVThreadModel {
public:
    std::atomic<bool> started{false};

private:
    void Run() override {
        started = true;
        while (!QueryExitEvent()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(MVThreadModelTest, StopThreadSetsTheExitEventAndWaitsForRunToEnd) {
    Poller poller;
    EXPECT_FALSE(poller.IsThreadRunning());
    EXPECT_FALSE(poller.QueryExitEvent());
    ASSERT_TRUE(poller.StartThread());
    EXPECT_TRUE(poller.IsThreadRunning());
    for (int i = 0; i < 500 && !poller.started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(poller.IsThreadRunning());
    // A bound on the thread's end, generous for a loaded machine.
    EXPECT_TRUE(poller.StopThread(10000));
    EXPECT_TRUE(poller.QueryExitEvent());
    EXPECT_FALSE(poller.IsThreadRunning());
}

}  // namespace
