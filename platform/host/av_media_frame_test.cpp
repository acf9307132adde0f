/*
 * Tests the frame reader and the key-frame scan on bytes written by hand. The reader must give the
 * same frames however the stream is cut, and must refuse a bad head for good. The scan must find
 * an IDR slice just where a start code introduces one.
 */
#include "platform/host/av_media_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/h264_access_unit.h"

namespace host {
namespace {

// Takes ints so that values such as 0x80 can be listed without a narrowing error.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// A video frame of stream value 0x11223344 at 1000 ms with three payload bytes, written by hand.
const std::string kVideo =
    Bytes({1, 0x80, 0, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x03, 0xE8, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC});

TEST(AVMediaFrameReaderTest, FramesComeWholeWhateverTheBytesArriveIn) {
    // The stream is 19 + 16 = 35 bytes. Steps of 5 make one piece straddle the frames: bytes 15 to
    // 19 hold the end of the first and the first byte of the second. Steps of 19 deliver each
    // frame in one piece.
    for (size_t step : {size_t{1}, size_t{5}, kVideo.size()}) {
        AVMediaFrameReader reader({});
        const std::string stream = kVideo + Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0});
        std::vector<AVMediaFrame> frames;
        for (size_t pos = 0; pos < stream.size(); pos += step) {
            // Next is drained after each piece, so most calls on the short steps meet an
            // unfinished frame and must leave it in place.
            reader.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + pos,
                        std::min(step, stream.size() - pos));
            while (auto f = reader.Next()) frames.push_back(*f);
        }
        ASSERT_EQ(frames.size(), 2u) << step;
        EXPECT_EQ(frames[0].kind, AVMediaFrame::kVideo);
        EXPECT_EQ(frames[0].flags, 0x80);
        EXPECT_EQ(frames[0].dwStreamValue, 0x11223344u);
        // The bytes 0x03 0xE8 are 3 * 256 + 232 = 1000.
        EXPECT_EQ(frames[0].dwMs, 1000u);
        EXPECT_EQ(frames[0].payload, Bytes({0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(frames[1].kind, AVMediaFrame::kEnd);
        EXPECT_EQ(frames[1].dwMs, 9u);
        EXPECT_TRUE(reader.Error().empty());
    }
}

TEST(AVMediaFrameReaderTest, BadHeadsEndTheStreamBeforeTheirPayloadIsRead) {
    struct Case {
        const char* what;
        std::string head;
    };
    // Each head has one fault. The lengths 17, 9 and 1 are one over the caps of 16, 8 and 0, which
    // pins the limits exactly.
    const Case cases[] = {
        {"unknown kind", Bytes({9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"reserved word", Bytes({1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"video over 16 bytes", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17})},
        {"audio over 8 bytes", Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9})},
        {"talk over 8 bytes", Bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9})},
        {"end with a payload", Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"4 GiB", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        AVMediaFrameReader reader({16, 8});
        // The head goes in without its payload, so a reader that waited for the payload would
        // leave Error() empty and fail here.
        reader.Feed(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        EXPECT_FALSE(reader.Next()) << c.what;
        EXPECT_FALSE(reader.Error().empty()) << c.what;
        // A good frame after the bad head shows that the reader does not pick up the stream again.
        reader.Feed(reinterpret_cast<const uint8_t*>(kVideo.data()), kVideo.size());
        EXPECT_FALSE(reader.Next()) << c.what;  // the stream stays refused
    }
}

TEST(H264AccessUnitTest, KeyExactlyWhenAnIdrSliceIsInside) {
    struct Case {
        const char* what;
        std::string unit;
        bool idr;
    };
    // The low five bits of the byte after a start code are the NAL type: 0x65 gives 5, an IDR
    // slice, and 0x41 gives 1. Both three-byte and four-byte start codes occur, and the last start
    // code has no byte after it to read.
    const Case cases[] = {
        {"delimiter, SPS, PPS, IDR",
         Bytes({0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}),
         true},
        {"delimiter, non-IDR slice", Bytes({0, 0, 0, 1, 0x09, 0x30, 0, 0, 1, 0x41, 0x9A}), false},
        {"type 5 byte not after a start code", Bytes({0, 0, 1, 0x41, 0x65, 0x65}), false},
        {"start code at the very end", Bytes({0x41, 0, 0, 1}), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsIdrAccessUnit(reinterpret_cast<const uint8_t*>(c.unit.data()), c.unit.size()), c.idr)
            << c.what;
    }
    // Null data with a non-zero length must not be read.
    EXPECT_FALSE(IsIdrAccessUnit(nullptr, 4));
}

}  // namespace
}  // namespace host
