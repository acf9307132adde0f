/*
 * Checks the pixel transforms on a frame small enough to work out by hand, then the refusals, then
 * the choice of transform. Frame3x2 gives each pixel its own number and Pixels reads those numbers
 * back, so an expected list is simply the output frame read row by row. Output buffers start
 * filled with 0xEE, a value no pixel of the frame has, which shows a byte that was left alone.
 */
#include "camera/video_transform.h"

#include <gtest/gtest.h>

#include <vector>

namespace camera {
namespace {

// A 3 × 2 frame whose pixel at row y, column x is the number 10y + x in each of its four bytes:
//   0  1  2
//  10 11 12
std::vector<uint8_t> Frame3x2() {
    std::vector<uint8_t> f;
    // The number tells the source position: 12 is row 1, column 2.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) f.insert(f.end(), 4, static_cast<uint8_t>(10 * y + x));
    return f;
}

std::vector<int> Pixels(const std::vector<uint8_t>& bytes) {
    std::vector<int> p;
    // One byte identifies a pixel, since Frame3x2 repeats its number in all four.
    for (size_t i = 0; i < bytes.size(); i += 4) p.push_back(bytes[i]);
    return p;
}

TEST(VideoTransformTest, EachTransformPlacesThePixelsOfAThreeByTwoFrame) {
    const std::vector<std::vector<int>> expected = {
        {0, 1, 2, 10, 11, 12},   // copy
        {10, 0, 11, 1, 12, 2},   // clockwise, 2 wide
        {12, 11, 10, 2, 1, 0},   // 180°
        {2, 12, 1, 11, 0, 10},   // counter-clockwise, 2 wide
        {10, 11, 12, 0, 1, 2},   // vertical flip
        {0, 10, 1, 11, 2, 12},   // transpose, 2 wide
        {2, 1, 0, 12, 11, 10},   // horizontal mirror
        {12, 2, 11, 1, 10, 0},   // anti-transpose, 2 wide
    };
    const std::vector<uint8_t> in = Frame3x2();
    for (uint32_t t = 0; t < kVideoTransforms; ++t) {
        SCOPED_TRACE(t);
        std::vector<uint8_t> out(in.size(), 0xEE);
        // The odd transforms write a frame 2 wide and 3 high, but its byte count is the same, so
        // one output size serves all eight.
        ASSERT_TRUE(TransformPixels(t, in.data(), in.size(), 3, 2, out.data(), out.size()));
        EXPECT_EQ(Pixels(out), expected[t]);
    }
}

TEST(VideoTransformTest, RefusesSizesAndLengthsThatDoNotMatch) {
    const std::vector<uint8_t> in = Frame3x2();
    std::vector<uint8_t> out(in.size(), 0xEE);
    struct Case {
        const char* name;
        uint32_t transform, w, h;
        size_t inLength, outLength;
    };
    // Zero width comes with lengths of 0, which match 0 × 2 × 4, so only the check on the side can
    // refuse it. The ninth transform has a valid size and valid lengths, so only its number is at
    // fault.
    const Case cases[] = {
        {"longer buffer", 0, 3, 2, in.size() + 4, out.size()},
        {"shorter buffer", 1, 3, 2, in.size() - 4, out.size()},
        {"short output", 2, 3, 2, in.size(), out.size() - 1},
        {"zero width", 0, 0, 2, 0, 0},
        {"over the largest side", 0, kMaxVideoSide + 1, 1, in.size(), out.size()},
        {"a ninth transform", 8, 3, 2, in.size(), out.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(TransformPixels(c.transform, in.data(), c.inLength, c.w, c.h, out.data(), c.outLength));
        EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0xEE));
    }
}

TEST(VideoTransformTest, TheLocalPictureIsMirrored) {
    struct Case {
        uint64_t din;
        uint32_t source;
        uint8_t rotation;
        uint32_t transform;
    };
    // Device and source must both be 0 for the mirror: 0/1 and 7/0 keep their plain turn. Odd
    // local turns stay as they are, so rotation 1 gives 4 + 1 = 5.
    const Case cases[] = {
        {0, 0, 0, 6}, {0, 0, 2, 4}, {0, 0, 1, 5}, {0, 0, 3, 7},
        {0, 1, 0, 0}, {7, 0, 1, 1}, {7, 1, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.din << "/" << c.source << "/" << int{c.rotation});
        EXPECT_EQ(OrientFrame(c.din, c.source, c.rotation).Transform(), c.transform);
    }
}

}  // namespace
}  // namespace camera
