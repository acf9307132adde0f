/*
 * Checks that counted texts keep embedded zeros and accept null, that the string classes keep
 * separate copies, and that conversion between UTF-8 and wide text copes with malformed bytes.
 */
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include "platform/host/mv_string.h"

namespace {

TEST(BstrTest, CarriesItsLengthAndEmbeddedZeros) {
    // The length is passed explicitly, as a search for the terminator would stop after `a`.
    BSTR text = SysAllocStringLen(L"a\0b", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 3 * sizeof(wchar_t));
    EXPECT_EQ(text[3], L'\0');
    SysFreeString(text);

    BSTR empty = SysAllocString(L"");
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(BstrTest, StringTypesOwnTheirCopies) {
    CMVStringW name(L"NEX");
    BSTR view = name.GetBSTR();
    EXPECT_EQ(SysStringLen(view), 3u);
    EXPECT_EQ(name.GetBSTR(), view);  // one copy per value
    name += L":";
    EXPECT_EQ(std::wstring(name.GetBSTR()), L"NEX:");

    CMVBSTR a(L"text");
    CMVBSTR b = a;
    // The casts compare addresses, not text: two owners must not hold one allocation.
    EXPECT_NE(static_cast<BSTR>(a), static_cast<BSTR>(b));
    EXPECT_EQ(b.str(), L"text");
    *&b = SysAllocString(L"out");  // the out form frees the old value first (else a leak)
    EXPECT_EQ(b.str(), L"out");
}

TEST(ConvertTest, Utf8AndWideRoundTripAndMalformedBytesBecomeReplacements) {
    // One character each of one, two, three and four UTF-8 bytes.
    const std::wstring wide = L"a\u00e9\u4e2d\U0001F600";
    EXPECT_EQ(Util::Convert::Utf8FromWS(wide), "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(Util::Convert::Utf8ToWS(Util::Convert::Utf8FromWS(wide)), wide);
    struct Case {
        const char* bytes;
        std::wstring expected;
    };
    // Expects one replacement per rejected byte: a byte that can start nothing, a cut-off two-byte
    // form, an overlong slash, an encoded surrogate (U+D800), and a three-byte form cut after two
    // bytes.
    for (const Case& c : {Case{"\xff", L"\xFFFD"}, Case{"\xc3", L"\xFFFD"}, Case{"\xc0\xaf", L"\xFFFD\xFFFD"},
                          Case{"\xed\xa0\x80", L"\xFFFD\xFFFD\xFFFD"}, Case{"a\xe4\xb8", L"a\xFFFD\xFFFD"}}) {
        EXPECT_EQ(Util::Convert::Utf8ToWS(c.bytes), c.expected) << c.bytes;
    }
    EXPECT_EQ(Util::Convert::AnsiToUnicode("plain"), L"plain");
}

}  // namespace
