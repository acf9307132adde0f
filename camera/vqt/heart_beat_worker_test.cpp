#include "camera/vqt/heart_beat_worker.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/base/clock.h"

namespace vqt {
namespace {

class FixedFrameTime final : public FrameTimeSource {
public:
    uint32_t GetFrameTime() override { return frameTime; }
    std::atomic<uint32_t> frameTime{0};
};

struct Beat {
    uint64_t at;
    uint32_t frameTime;
    bool operator==(const Beat&) const = default;
};

// Heartbeats on the manual clock: one at the start, then at the first tick after each interval,
// then one more at the stop, each with the frame time of that moment.
TEST(HeartBeatWorkerTest, BeatsAtTheStartEveryIntervalAndAtTheStop) {
    vx::ScopedManualClock clock;
    auto source = std::make_shared<FixedFrameTime>();
    std::mutex lock;
    std::vector<Beat> beats;
    const uint64_t t0 = clock->MonotonicMs();
    HeartBeatWorker worker(5000, source, [&](uint32_t frameTime) {
        std::lock_guard guard(lock);
        beats.push_back({clock->MonotonicMs() - t0, frameTime});
    });
    source->frameTime = 7;
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());
    clock->Advance(0);
    source->frameTime = 4960;
    clock->Advance(4999);
    source->frameTime = 5000;
    clock->Advance(1);
    source->frameTime = 10000;
    clock->Advance(5000);
    source->frameTime = 12000;
    clock->Advance(2300);
    worker.Stop();
    worker.Stop();
    std::lock_guard guard(lock);
    EXPECT_EQ(beats, (std::vector<Beat>{{0, 7}, {5000, 5000}, {10000, 10000}, {12300, 12000}}));
}

// A worker never started sends nothing, not even at its end.
TEST(HeartBeatWorkerTest, AWorkerNeverStartedSendsNothing) {
    vx::ScopedManualClock clock;
    int sent = 0;
    {
        HeartBeatWorker worker(5000, std::make_shared<FixedFrameTime>(), [&](uint32_t) { ++sent; });
        clock->Advance(20000);
    }
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace vqt
