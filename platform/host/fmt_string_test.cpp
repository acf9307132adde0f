/*
 * Checks template filling and URL escaping against fixed expected strings.
 */
#include "platform/host/fmt_string.h"

#include <gtest/gtest.h>

#include "platform/host/url_encode.h"

namespace {

TEST(FmtStringTest, FillsNamedPlaceholdersAndKeepsTheRest) {
    CFmtString fmt;
    // Above 2147483647, so signed 32-bit formatting would show a negative number.
    fmt.PropertyDWord(L"Time", L"%lu", 4000000000u);
    fmt.PropertyStr(L"FileName", L"a$b.txt");
    struct Case {
        const wchar_t *pattern, *out;
    };
    // The rows cover a "$" inside a value, a stray "$" before a real placeholder, an unknown name,
    // an unclosed "$" and an empty template.
    const Case cases[] = {
        {L"$Time$_$FileName$", L"4000000000_a$b.txt"},
        {L"cost $5 $Time$", L"cost $5 4000000000"},
        {L"$Unknown$-$Time$", L"$Unknown$-4000000000"},
        {L"tail $", L"tail $"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt.DoFormat(c.pattern), c.out) << c.pattern;
}

TEST(FmtStringTest, UrlEncodingWritesEveryReservedByteAsHex) {
    EXPECT_EQ(Util::Encode::EncodeUrl(L"{\"num\":\"1\"} a-_.~"), L"%7B%22num%22%3A%221%22%7D%20a-_.~");
    // U+00E9 is C3 A9 in UTF-8, so one character gives two escapes.
    EXPECT_EQ(Util::Encode::EncodeUrl(L"\u00e9"), L"%C3%A9");
}

}  // namespace
