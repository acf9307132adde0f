#include "litetransfer/http/block_size_estimator.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/clock.h"

namespace {

// Block sizes chosen over a link of `bytesPerMs` with a fixed round trip, each block taking the
// time the link needs for it.
std::vector<int64_t> Sizes(vx::ManualClock& clock, uint64_t fileSize, double bytesPerMs, uint64_t rttMs,
                           size_t blocks) {
    CBlockSizeEstimator est;
    std::vector<int64_t> sizes;
    uint64_t offset = 0;
    int64_t size = est.NextSize(fileSize, offset);
    for (size_t i = 0; i < blocks && offset < fileSize; ++i) {
        sizes.push_back(size);
        clock.Advance(rttMs + static_cast<uint64_t>(size / bytesPerMs));
        est.OnBlockAnswered();
        offset += size;
        size = est.NextSize(fileSize, offset);
    }
    return sizes;
}

TEST(BlockSizeEstimatorTest, DoublesWhileTheSpeedRisesThenSettles) {
    vx::ScopedManualClock clock;
    // 10 MB/s behind a 100 ms round trip: bigger blocks pay off until the round trip is small.
    const auto sizes = Sizes(*clock, 1ULL << 40, 10000, 100, 40);
    // Pairs of samples: doubling while the speed keeps rising, back to the last good size × 1.05
    // once it stops, 5 % steps while they still pay, then the size holds.
    std::vector<int64_t> expected = {65536,   65536,   131072,  131072,  262144,  262144,  524288,  524288,
                                     1048576, 1048576, 2097152, 2097152, 4194304, 4194304, 2202009, 2202009,
                                     2312109, 2312109, 2427714, 2427714, 2549099, 2549099};
    expected.resize(40, 2549099);
    EXPECT_EQ(sizes, expected);
}

TEST(BlockSizeEstimatorTest, FirstSizeAndTheRestOfTheFile) {
    vx::ScopedManualClock clock;
    CBlockSizeEstimator est;
    EXPECT_EQ(est.NextSize(100000, 65536), 100000);  // 65536 × 4 for a small file, cut to the file
    est.Reset();
    EXPECT_EQ(est.NextSize(90000, 0), 90000);
    est.Reset();
    EXPECT_EQ(est.NextSize(1 << 20, 0), 65536);
    clock->Advance(10);
    est.OnBlockAnswered();
    // 100000 bytes left after this block would be less than half a block more: all of it now.
    EXPECT_EQ(est.NextSize(65536 + 90000, 65536), 90000);
}

}  // namespace
