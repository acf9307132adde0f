/*
 * Checks the UTF conversions and the hex helpers against exact expected values, malformed input
 * included.
 */
#include "platform/base/buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(BufferTest, Utf8AndUtf16RoundTripAndRepairMalformedInput) {
    const std::string text = "a\xc3\xa9\xe5\xae\x8b\xf0\x9f\x98\x80";  // a, é, 宋, 😀
    const vx::strutf16 wide = vx::Utf8ToUtf16(text);
    // U+1F600 less 0x10000 is 0xF600; its top ten bits make 0xD83D and its low ten 0xDE00.
    EXPECT_EQ(wide, (vx::strutf16{u'a', 0x00E9, 0x5B8B, 0xD83D, 0xDE00}));
    EXPECT_EQ(vx::Utf16ToUtf8(wide), text);
    EXPECT_EQ(vx::Utf8ToUtf16("\xc3"), u"\xFFFD");            // truncated sequence
    EXPECT_EQ(vx::Utf8ToUtf16("\xc0\xaf"), u"\xFFFD");        // overlong form
    EXPECT_EQ(vx::Utf16ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");  // lone surrogate
}

TEST(BufferTest, HexBothWays) {
    const CBIBuffer bytes{0x00, 0x5f, 0xAB, 0xff};
    EXPECT_EQ(vx::ToHex(bytes.Span()), "005fabff");
    EXPECT_EQ(vx::FromHex("005fABff"), bytes);
    // Empty text is valid and gives an empty buffer, not nullopt.
    EXPECT_EQ(vx::FromHex(""), CBIBuffer());
    EXPECT_EQ(vx::FromHex("abc"), std::nullopt);
    EXPECT_EQ(vx::FromHex("zz"), std::nullopt);
}

}  // namespace
