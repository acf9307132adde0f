/*
 * Checks the frame search against a table of built inputs, each with the expected result, start
 * and length, and then against missing arguments. The limits are tried from both sides: 2048 bytes
 * fit the buffer and 2049 do not.
 */
#include "camera/adts_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An ADTS header announcing `length` bytes (header included), then filler.
std::vector<uint8_t> Frame(size_t length, size_t actual) {
    std::vector<uint8_t> f(actual, 0x11);
    // The length is split into 2, 8 and 3 bits: 2049 gives 1, 0 and 1, which reads back as 2048 +
    // 0 + 1.
    const uint8_t header[7] = {0xFF, 0xF1, 0x6C, static_cast<uint8_t>(0x40 | ((length >> 11) & 3)),
                               static_cast<uint8_t>(length >> 3), static_cast<uint8_t>(((length & 7) << 5) | 0x1F), 0xFC};
    // Asking for fewer than seven bytes cuts the header short, so Frame(6, 6) stays inside its
    // vector.
    std::copy(header, header + std::min<size_t>(7, actual), f.begin());
    return f;
}

TEST(AdtsFrameTest, FindsTheFirstFrameThatFitsTheDataAndTheBuffer) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int result;
        size_t at, length;
    };
    // The 0xFF at index 1 is followed by 0x00, so the search must go on to the real header at
    // index 3.
    std::vector<uint8_t> late = {0x00, 0xFF, 0x00};
    const std::vector<uint8_t> frame = Frame(40, 40);
    late.insert(late.end(), frame.begin(), frame.end());
    std::vector<uint8_t> two = Frame(20, 20);
    two.insert(two.end(), frame.begin(), frame.end());
    const Case cases[] = {
        {"a whole frame", Frame(40, 40), 0, 0, 40},
        {"after bytes that only look like a sync start", late, 0, 3, 40},
        {"the first of two", two, 0, 0, 20},
        {"longer than the data", Frame(41, 40), -1, 0, 0},
        {"longer than the buffer", Frame(2049, 2049), -1, 0, 0},
        {"exactly the buffer", Frame(2048, 2048), 0, 0, 2048},
        {"no sync word", std::vector<uint8_t>(40, 0xF0), -1, 0, 0},
        {"fewer than seven bytes", Frame(6, 6), -1, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t out[camera::kAdtsFrameBufferBytes];
        size_t length = 0;
        EXPECT_EQ(camera::ExtractAdtsFrame(c.data.data(), c.data.size(), out, &length), c.result) << c.name;
        // After a refusal there is no frame to compare, so the result alone counts.
        if (c.result != 0) continue;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_TRUE(std::equal(out, out + length, c.data.begin() + static_cast<long>(c.at))) << c.name;
    }
    uint8_t out[camera::kAdtsFrameBufferBytes];
    size_t length = 0;
    EXPECT_EQ(camera::ExtractAdtsFrame(nullptr, 10, out, &length), -1);
    EXPECT_EQ(camera::ExtractAdtsFrame(frame.data(), frame.size(), nullptr, &length), -1);
    EXPECT_EQ(camera::ExtractAdtsFrame(frame.data(), frame.size(), out, nullptr), -1);
}

}  // namespace
