/*
 * Checks measuring, font lookup and shortening against tables of texts whose expected pixels
 * follow from the font's advance and line height.
 */
#include "platform/host/ui/text_metrics.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

// At advance 9, "abc" is 3 * 9 = 27 and two wide characters are 2 * 18 = 36. The newline ending
// the last text opens an empty second line, hence height 40.
TEST(TextMetricsTest, SizesFollowTheMonospaceModel) {
    const FontMetrics& font = FindFont(L"com.morvane.nex:TitleFont12");  // advance 9, line 20
    struct Case {
        std::wstring text;
        int cx, cy;
    } cases[] = {
        {L"", 0, 0},
        {L"abc", 27, 20},
        {L"\u8BBE\u5907", 36, 20},  // wide characters take two advances
        {L"\U00020000\U0001F600", 36, 20},  // and so do those beyond the first plane
        {L"ab\nabcd", 36, 40},
        {L"a\n", 9, 40},
    };
    for (const Case& c : cases) {
        const TextSize size = MeasureText(font, c.text);
        EXPECT_EQ(size.cx, c.cx) << c.text.size();
        EXPECT_EQ(size.cy, c.cy) << c.text.size();
    }
}

TEST(TextMetricsTest, UnknownFontsMeasureWithTheDefault) {
    EXPECT_FALSE(IsKnownFont(L"com.morvane.nex:NoSuchFont"));
    // Compares addresses, so both names must reach the same table row and not just equal metrics.
    EXPECT_EQ(&FindFont(L"com.morvane.nex:NoSuchFont"), &FindFont(L""));
}

// For "abcdefghij" at 49 without a tail, the dots take 21 and the remaining 28 hold 4 characters.
TEST(TextMetricsTest, EllipsisKeepsTheTail) {
    const FontMetrics& font = FindFont(L"");  // advance 7
    struct Case {
        std::wstring text;
        int maxWidth, tail;
        std::wstring shown;
    } cases[] = {
        {L"short.txt", 70, 4, L"short.txt"},
        {L"a_long_file_name.txt", 70, 4, L"a_l....txt"},
        {L"a_long_file_name.txt", 0, 4, L"a_long_file_name.txt"},
        {L"abcdefghij", 49, 0, L"abcd..."},
        {L"abcdefghij", 21, 8, L"...cdefghij"},  // the tail stays even when it alone is too wide
    };
    for (const Case& c : cases) EXPECT_EQ(Ellipsize(font, c.text, c.maxWidth, c.tail), c.shown);
}

}  // namespace
}  // namespace ui
