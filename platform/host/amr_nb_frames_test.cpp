/*
 * Checks the size table, the walk and the duration on hand-built frames whose headers come from
 * one helper. Payload bytes are chosen to look like headers, so a walk that lands inside a payload
 * gives wrong offsets.
 */
#include "platform/host/amr_nb_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts the type in bits 3 to 6 and sets the quality bit: type 7 gives 0x3C.
uint8_t Header(int type) { return static_cast<uint8_t>((type << 3) | 0x04); }

TEST(AmrNbFramesTest, FrameSizesFollowTheStorageFormat) {
    struct Case {
        int type;
        std::optional<size_t> size;
    };
    const Case cases[] = {{0, 13}, {1, 14}, {2, 16}, {3, 18}, {4, 20}, {5, 21}, {6, 27}, {7, 32},
                          {8, 6},  {9, {}}, {12, {}}, {14, {}}, {15, 1}};
    for (const Case& c : cases) EXPECT_EQ(host::AmrFrameSize(Header(c.type)), c.size) << "type " << c.type;
}

TEST(AmrNbFramesTest, WalkStepsOverSilenceFramesAndStopsAtAnUnknownType) {
    // A speech frame, a SID frame, three NO_DATA frames, a speech frame, then an unknown type.
    std::vector<uint8_t> data;
    auto add = [&](int type, size_t size) {
        data.push_back(Header(type));
        // The header is already one of the `size` bytes, hence the - 1.
        data.resize(data.size() + size - 1, 0xAA);  // payload bytes that would be headers of type 5
    };
    add(7, 32);
    add(8, 6);
    add(15, 1);
    add(15, 1);
    add(15, 1);
    add(0, 13);
    add(10, 4);
    std::vector<std::pair<size_t, size_t>> frames;
    const size_t count = host::WalkAmrFrames(data.data(), data.size(), [&](size_t offset, size_t size) {
        frames.emplace_back(offset, size);
        return true;
    });
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 32}, {32, 6}, {38, 1}, {39, 1}, {40, 1}, {41, 13}};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(count, 6u);
    // Six frames of 20 ms; the type 10 header at offset 54 ends the walk uncounted.
    EXPECT_EQ(host::AmrDurationMs(data.data(), data.size()), 120u);
}

TEST(AmrNbFramesTest, DurationCountsACutLastFrameAndNothingForNoData) {
    // The header promises 32 bytes and 4 are there, yet the frame counts.
    const std::vector<uint8_t> cut = {Header(7), 1, 2, 3};
    EXPECT_EQ(host::AmrDurationMs(cut.data(), cut.size()), 20u);
    EXPECT_EQ(host::AmrDurationMs(cut.data(), 0), 0u);
    EXPECT_EQ(host::AmrDurationMs(nullptr, 10), 0u);
}

}  // namespace
