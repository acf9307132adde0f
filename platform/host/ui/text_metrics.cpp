/*
 * Computes text sizes by adding up fixed advances from a font table. MeasureText splits its text
 * into lines and sums their heights, while Ellipsize treats its text as a single line; both take
 * widths from LineWidth, which asks IsWideChar through CharWidth. Nothing is kept between calls.
 */
#include "platform/host/ui/text_metrics.h"

#include <algorithm>
#include <iterator>

namespace ui {
namespace {

// The first row is the default font.
constexpr FontMetrics kFonts[] = {
    {L"com.morvane.nex:DefaultFont", 7, 16},
    {L"com.morvane.nex:TitleFont9", 7, 16},
    {L"com.morvane.nex:TitleFont12", 9, 20},
    {L"com.morvane.nex:TitleFont_DeviceName", 8, 18},
    {L"com.morvane.nex:TitleFont_DeviceId_DeviceOwner", 6, 14},
    {L"com.morvane.nex:SmallFont", 6, 14},
    {L"com.morvane.nex:RecommendFont", 6, 13},
};

int CharWidth(const FontMetrics& font, wchar_t c) { return IsWideChar(c) ? 2 * font.advance : font.advance; }

int LineWidth(const FontMetrics& font, const std::wstring& text) {
    int width = 0;
    for (wchar_t c : text) width += CharWidth(font, c);
    return width;
}

}  // namespace

// The result refers into the constant table, so it stays valid and equal rows have equal
// addresses. Names must match exactly, case included.
const FontMetrics& FindFont(const std::wstring& name) {
    for (const FontMetrics& font : kFonts) {
        if (name == font.name) return font;
    }
    return kFonts[0];
}

bool IsKnownFont(const std::wstring& name) {
    return std::any_of(std::begin(kFonts), std::end(kFonts), [&](const FontMetrics& f) { return name == f.name; });
}

bool IsWideChar(wchar_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

TextSize MeasureText(const FontMetrics& font, const std::wstring& text) {
    if (text.empty()) return {};
    TextSize size;
    size_t start = 0;
    while (true) {
        // On the last line end is npos and substr cuts the length to what is left. After a
        // trailing newline start equals the text's size, giving an empty line that still adds its
        // height.
        const size_t end = text.find(L'\n', start);
        size.cx = std::max(size.cx, LineWidth(font, text.substr(start, end - start)));
        size.cy += font.lineHeight;
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return size;
}

std::wstring Ellipsize(const FontMetrics& font, const std::wstring& text, int maxWidth, int keepTail) {
    if (maxWidth <= 0 || LineWidth(font, text) <= maxWidth) return text;
    // Clamped to between 0 and the text's length, so the substr below cannot start out of range.
    const size_t tailLength = std::min(text.size(), static_cast<size_t>(std::max(keepTail, 0)));
    const std::wstring tail = text.substr(text.size() - tailLength);
    // The dots and the tail are counted first and the head gets the rest. With 20 narrow
    // characters at advance 7, maxWidth 70 and a tail of 4, this is 21 + 28 = 49, which leaves
    // room for 3 head characters.
    const int fixed = LineWidth(font, L"...") + LineWidth(font, tail);
    std::wstring head;
    int width = fixed;
    for (wchar_t c : text.substr(0, text.size() - tailLength)) {
        if (width + CharWidth(font, c) > maxWidth) break;
        head += c;
        width += CharWidth(font, c);
    }
    return head + L"..." + tail;
}

}  // namespace ui
