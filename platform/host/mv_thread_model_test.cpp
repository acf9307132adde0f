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

}  // namespace
