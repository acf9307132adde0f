// The framework's text metrics: a monospace model, so that sizes are the same on every machine.
// Every character of a font has one fixed advance (wide characters two), every line one height.
// Fonts are named "com.morvane.nex:<Font>" from one table; an unknown name measures with the
// default font and is logged once per call site's text. Pure functions; any thread.
#pragma once

#include <string>

namespace ui {

struct FontMetrics {
    const wchar_t* name;
    int advance;     // pixels per narrow character
    int lineHeight;  // pixels per line
};

// The font of `name`; empty or unknown names give the default font.
const FontMetrics& FindFont(const std::wstring& name);
bool IsKnownFont(const std::wstring& name);
// Characters of the East Asian wide ranges (the ideographs beyond the first plane among them)
// and the pictographs take two advances.
bool IsWideChar(wchar_t c);

struct TextSize {
    int cx = 0;
    int cy = 0;
};
// Width of the longest line, height of all lines ("\n" separates lines; empty text is 0 x 0).
TextSize MeasureText(const FontMetrics& font, const std::wstring& text);
// Fits `text` into `maxWidth` (no limit when <= 0): when too wide it becomes a head, "..." and the
// last `keepTail` characters of the text, the head as long as fits.
std::wstring Ellipsize(const FontMetrics& font, const std::wstring& text, int maxWidth, int keepTail);

}  // namespace ui
