/*
 * Checks the codec against known texts, its room checks and the decoder's lenient reading. Encode
 * and Decode wrap the two functions: they hand over a buffer filled with a non-zero byte, pass the
 * return code out through result and give an empty string on failure, so a test compares text and
 * code separately.
 */
#include "core/storage/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& data, uint32_t capacity, int* result) {
    std::vector<char> out(capacity + 1, '#');
    uint32_t size = capacity;
    *result = Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                           out.data(), &size);
    if (*result != 0) return {};
    // The fill is "#", so a zero here can only have come from the encoder.
    EXPECT_EQ(out[size], '\0');
    return std::string(out.data(), size);
}

std::string Decode(const std::string& text, int* result) {
    // Exactly length + 1 bytes, the smallest capacity the decoder takes.
    std::vector<uint8_t> out(text.size() + 1, 0xEE);
    uint32_t size = static_cast<uint32_t>(out.size());
    *result = Base64Decode(text.data(), static_cast<uint32_t>(text.size()), out.data(), &size);
    if (*result != 0) return {};
    EXPECT_EQ(out[size], 0);
    return std::string(out.begin(), out.begin() + size);
}

TEST(Base64Test, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        SCOPED_TRACE(plain);
        int result = -1;
        EXPECT_EQ(Encode(plain, static_cast<uint32_t>(text.size() + 1), &result), text);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Decode(text, &result), plain);
        EXPECT_EQ(result, 0);
    }
    const std::string allBytes = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
        return s;
    }();
    int result = -1;
    // 256 bytes leave a rest of one after 85 groups, so the text has 344 characters and fits the
    // 400 given.
    EXPECT_EQ(Decode(Encode(allBytes, 400, &result), &result), allBytes);
}

TEST(Base64Test, EncodeNeedsRoomForTheZeroByte) {
    int result = 0;
    EXPECT_EQ(Encode("\x01", 5, &result), "AQ==");
    EXPECT_EQ(result, 0);
    // The four characters fit, the zero byte does not.
    Encode("\x01", 4, &result);
    EXPECT_EQ(result, -1);
    uint32_t capacity = 16;
    char out[16];
    // The first length refused for its size; the call returns before it reads the one-byte
    // literal.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("x"), 0xC0000000u - 2, out, &capacity), -1);
}

TEST(Base64Test, DecodeQuirks) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"space is read as plus", "++/ ", 0, "\xFB\xEF\xFE"},
        {"line breaks and other characters are skipped", "Zm9v\r\nYm*Fy", 0, "foobar"},
        {"stops at the first zero byte", std::string("Zm9v\0Ym", 7), 0, "foo"},
        {"stops at the first =, ignoring the rest", "Zm8=Zm9v", 0, "fo"},
        {"= after a full group fails", "Zm9v=", -1, ""},
        {"= after one character of a group fails", "Zm9vY=", -1, ""},
        {"= alone fails", "=", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value neither outcome uses, so a result left unset fails the case.
        int result = 1;
        EXPECT_EQ(Decode(c.text, &result), c.plain);
        EXPECT_EQ(result, c.result);
    }
    // The three bytes and their zero would fit, but the rule is length + 1 = 5.
    uint8_t out[4];
    uint32_t capacity = 4;
    EXPECT_EQ(Base64Decode("Zm9v", 4, out, &capacity), -1);
}

}  // namespace
