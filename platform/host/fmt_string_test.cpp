#include "platform/host/fmt_string.h"

#include <gtest/gtest.h>

namespace {

TEST(FmtStringTest, NamedPlaceholdersAreFilledAndOthersKept) {
    CFmtString text;
    text.PropertyStr(L"DEVICENAME", L"Files");
    text.PropertyDWord(L"COUNT", L"%lu", 5);
    text.PropertyStr(L"EMPTY", L"");
    struct Case {
        const wchar_t* pattern;
        const wchar_t* formatted;
    };
    const Case cases[] = {
        {L"$DEVICENAME$ is ready", L"Files is ready"},
        {L"$DEVICENAME$ and $DEVICENAME$", L"Files and Files"},
        {L"$COUNT$ new", L"5 new"},
        {L"[$EMPTY$]", L"[]"},
        {L"$UNKNOWN$ $DEVICENAME$", L"$UNKNOWN$ Files"},
        {L"costs 5$ $COUNT$", L"costs 5$ 5"},
        {L"an open $DEVICENAME", L"an open $DEVICENAME"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(text.DoFormat(c.pattern).str(), c.formatted) << c.pattern;
    EXPECT_EQ(text.DoFormat(nullptr).str(), L"");
}

}  // namespace
