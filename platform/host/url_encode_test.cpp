/*
 * Runs one table of texts through the encoder under three flag settings, compares each result with
 * its own expected column, and decodes the two UTF-8 forms to get the input back.
 */
#include "platform/host/url_encode.h"

#include <gtest/gtest.h>

#include "platform/host/url_decode.h"

namespace {

TEST(EncodeUrlTest, OnlyUnreservedCharactersStayAndTheDecoderGivesTheTextBack) {
    struct Case {
        const wchar_t* in;
        const wchar_t* strict;
        const wchar_t* loose;  // a query value's own characters kept
        const wchar_t* bytes;  // without the UTF-8 reading
    } cases[] = {
        {L"", L"", L"", L""},
        {L"aZ09-._~", L"aZ09-._~", L"aZ09-._~", L"aZ09-._~"},
        {L"uin=1&sn=S N+#%", L"uin%3D1%26sn%3DS%20N%2B%23%25", L"uin%3D1%26sn%3DS%20N%2B%23%25",
         L"uin%3D1%26sn%3DS%20N%2B%23%25"},
        {L"http://a/b?c@d", L"http%3A%2F%2Fa%2Fb%3Fc%40d", L"http://a/b?c@d", L"http%3A%2F%2Fa%2Fb%3Fc%40d"},
        {L"[{\"enable\":1,\"id\":3}]", L"%5B%7B%22enable%22%3A1%2C%22id%22%3A3%7D%5D",
         L"%5B%7B%22enable%22:1%2C%22id%22:3%7D%5D", L"%5B%7B%22enable%22%3A1%2C%22id%22%3A3%7D%5D"},
        {L"\u00FC\u6771", L"%C3%BC%E6%9D%B1", L"%C3%BC%E6%9D%B1", L"%FCq"},
        {L"a\r\nb", L"a%0D%0Ab", L"a%0D%0Ab", L"a%0D%0Ab"},
    };
    for (const Case& c : cases) {
        const std::wstring in = c.in;
        // The input is printed in escaped form, so a failure in the "a\r\nb" row stays readable on
        // one line.
        EXPECT_EQ(Util::Encode::EncodeUrl(in, true, true), c.strict) << testing::PrintToString(in);
        EXPECT_EQ(Util::Encode::EncodeUrl(in, true, false), c.loose) << testing::PrintToString(in);
        // Here the table expects each character cut to its low byte: U+6771 leaves 0x71, which is
        // 'q'. That loses text, so this form is not among those decoded below.
        EXPECT_EQ(Util::Encode::EncodeUrl(in, false, true), c.bytes) << testing::PrintToString(in);
        EXPECT_EQ(Util::Encode::DecodeUrl(Util::Encode::EncodeUrl(in, true, true), true), in);
        EXPECT_EQ(Util::Encode::DecodeUrl(Util::Encode::EncodeUrl(in, true, false), true), in);
    }
}

}  // namespace
