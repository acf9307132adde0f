// The framework's web control interface: the operations a page-hosting window calls on its
// "webcontrol" element. Its events come through the element's event source: 66537 before navigate
// ("URL", "strOrigin" of the asking frame, settable "bCancel"), 66540 navigation complete ("URL",
// "StatusCode" of the main document), 66541 load failure ("URL"; the control then shows its error
// page); 66549 is accepted as a subscription and never raised. Main loop only.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace ui {
constexpr uint32_t kWebBeforeNavigate = 66537;
constexpr uint32_t kWebNavigateComplete = 66540;
constexpr uint32_t kWebLoadFailed = 66541;
constexpr uint32_t kWebUnused = 66549;
}  // namespace ui

struct IRDWebControl : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{2E9028FA-E320-4F46-BF87-1CF3FA04EE8A}");
    virtual HRESULT Navigate(const wchar_t* url) = 0;
    // Calls the page's function `name` (a plain dotted name, found from `window`) with the texts
    // as its arguments; no result is wanted. E_INVALIDARG for any other name (logged).
    virtual HRESULT CallPageFunction(const wchar_t* name, uint32_t count, const BSTR* args) = 0;
    virtual HRESULT SetHidden(bool hidden) = 0;
    // What the error page shows after a load failure: an image (a resource path, may be empty)
    // and a text.
    virtual HRESULT SetErrorImage(const wchar_t* path) = 0;
    virtual HRESULT SetErrorText(const wchar_t* text) = 0;
    // The three options windows switch on before the first navigation, by their operation numbers
    // (242, 248, 249). Recorded and dumped; they change nothing here.
    virtual HRESULT SetOption(uint32_t number, bool on) = 0;
};
