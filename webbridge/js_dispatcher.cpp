/*
 * Compares method names for the dispatcher's table lookup, folding only A to Z.
 */
#include "webbridge/js_dispatcher.h"

namespace webbridge {
namespace {

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    // Both texts must end together, so "echo" does not match "echoes".
    return i == a.size() && !b[i];
}

}  // namespace webbridge
