#include "platform/host/url_decode.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeUrlTest, EscapesGiveUtf8BytesAndAnythingElsePassesThrough) {
    struct Case {
        const wchar_t* in;
        const wchar_t* utf8;
        const wchar_t* bytes;  // without the UTF-8 reading
    } cases[] = {
        {L"a%20b", L"a b", L"a b"},
        {L"a+b", L"a+b", L"a+b"},
        {L"%7B%22k%22%3A1%7D", L"{\"k\":1}", L"{\"k\":1}"},
        {L"%c3%bc%E6%9D%B1", L"\u00FC\u6771", L"\u00C3\u00BC\u00E6\u009D\u00B1"},
        {L"%F0%9F%98%80", L"\U0001F600", L"\u00F0\u009F\u0098\u0080"},
        {L"100%", L"100%", L"100%"},
        {L"%4", L"%4", L"%4"},
        {L"%zz%4g", L"%zz%4g", L"%zz%4g"},
        {L"%%41", L"%A", L"%A"},
        {L"\u00FC%41", L"\u00FCA", L"\u00FCA"},  // characters already decoded stay
        // Invalid UTF-8: a stray continuation byte, a cut-off sequence, an overlong form, a surrogate,
        // a value past U+10FFFF, a byte that never starts a sequence; each invalid part is one U+FFFD.
        {L"%80a", L"\uFFFDa", L"\u0080a"},
        {L"%E6%9Dx", L"\uFFFDx", L"\u00E6\u009Dx"},
        {L"%C0%AF", L"\uFFFD\uFFFD", L"\u00C0\u00AF"},
        {L"%ED%A0%80", L"\uFFFD\uFFFD\uFFFD", L"\u00ED\u00A0\u0080"},
        {L"%F4%90%80%80", L"\uFFFD\uFFFD\uFFFD\uFFFD", L"\u00F4\u0090\u0080\u0080"},
        {L"%FF", L"\uFFFD", L"\u00FF"},
        {L"%E6%9D", L"\uFFFD", L"\u00E6\u009D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Util::Encode::DecodeUrl(c.in, true), c.utf8) << testing::PrintToString(std::wstring(c.in));
        EXPECT_EQ(Util::Encode::DecodeUrl(c.in, false), c.bytes) << testing::PrintToString(std::wstring(c.in));
    }
}

}  // namespace
