#include "camera/av_audio_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace camera {
namespace {

// A frame of `length` bytes whose head passes, with extension length `ext` and audio type `type`.
std::vector<uint8_t> Frame(uint32_t length, uint8_t ext, uint8_t type) {
    std::vector<uint8_t> f(length, 0x5A);
    if (length > 3) f[3] = 1;
    if (length > 17) f[17] = ext;
    if (length > 18) f[18] = 1;
    if (length > 19) f[19] = type;
    return f;
}

TEST(AVAudioFrameTest, TakesAFrameOnlyWhenItsPayloadLiesInsideIt) {
    struct Case {
        const char* name;
        uint32_t length;
        uint8_t ext, type;
        bool taken;
        uint32_t offset, payloadLength;
    };
    const Case cases[] = {
        {"length 18", 18, 12, 7, false, 0, 0},
        // Byte 19, the type, lies one past a 19-byte frame.
        {"length 19", 19, 2, 7, false, 0, 0},
        {"length 20, L 2", 20, 2, 7, true, 19, 1},
        {"L 0", 64, 0, 7, false, 0, 0},
        {"L 2", 64, 2, 7, true, 19, 45},
        {"L 12, the talk head", 64, 12, 7, true, 29, 35},
        // The payload would be empty; one more would start past the end.
        {"L = length - 17", 64, 47, 7, false, 0, 0},
        {"L 200 in a short frame", 64, 200, 7, false, 0, 0},
        {"L 200 in a long frame", 300, 200, 7, true, 217, 83},
        {"type 0", 64, 12, 0, false, 0, 0},
        {"type 1", 64, 12, 1, true, 29, 35},
        {"type 7", 64, 12, 7, true, 29, 35},
        {"type 8", 64, 12, 8, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly `length` bytes on the heap, so a read past the end shows under ASan.
        const std::vector<uint8_t> frame = Frame(c.length, c.ext, c.type);
        AVAudioFramePayload payload;
        ASSERT_EQ(ReadAVAudioFrame(frame.data(), c.length, &payload), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(payload.dwOffset, c.offset);
        EXPECT_EQ(payload.dwLength, c.payloadLength);
        EXPECT_EQ(payload.byType, c.type);
    }
}

TEST(AVAudioFrameTest, RefusesAHeadOfTheWrongKind) {
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {{"byte 3 not 1", 3, 2}, {"byte 18 not 1", 18, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = Frame(64, 12, 7);
        frame[c.at] = c.value;
        AVAudioFramePayload payload;
        EXPECT_FALSE(ReadAVAudioFrame(frame.data(), 64, &payload));
    }
    AVAudioFramePayload payload;
    EXPECT_FALSE(ReadAVAudioFrame(nullptr, 64, &payload));
}

}  // namespace
}  // namespace camera
