// The test driver: acts as the person in front of the windows. Elements are named by a path of
// names, the open window's first ("NEXMainWnd/TAB_CTRL/TabBtn_AUTH"), each later name a descendant
// of the one before. Every action runs on the host's main loop and enters through the element's
// own input operations, the path the framework's input takes; the call returns once it has run.
// While a driver lives, a box shown with no answer queued is a test failure.
// Call from the test's thread (not the main loop); the host's loops must run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/ui_interfaces.h"

namespace ui::testing {

class UiDriver {
public:
    UiDriver();
    ~UiDriver();
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    // Runs `block` on the main loop and waits; what touches elements belongs in such a block.
    static void OnMain(const std::function<void()>& block);
    // Builds the window template at `path` and shows it; false when it is no window template.
    static bool OpenWindow(const std::wstring& path);
    // The element at `path` (on the main loop only), null when there is none.
    static CComPtr<IRDElement> Find(const std::wstring& path);

    static HRESULT Click(const std::wstring& path);
    static HRESULT DoubleClick(const std::wstring& path);
    static HRESULT Hover(const std::wstring& path);
    // Asks the element for its context menu (message 110) at (x, y) inside it.
    static HRESULT RightClick(const std::wstring& path, int32_t x = 0, int32_t y = 0);
    static HRESULT Type(const std::wstring& path, const std::wstring& text);
    static HRESULT PressKey(const std::wstring& path, uint32_t key);
    // Chooses the named item of the menu at `menuPath` (a shown menu).
    static HRESULT ChooseMenuItem(const std::wstring& menuPath, const std::wstring& item);
    // Closes the window at `path` as its close button does: S_FALSE when it stayed open,
    // E_INVALIDARG (nothing closed) when the element there is no window.
    static HRESULT Close(const std::wstring& path);
    static void AnswerNextBox(int32_t answer);
    // The dump of the subtree at `path`; empty when there is none.
    static std::string Dump(const std::wstring& path);
    // Draws the subtree at `path` to a PNG file.
    static HRESULT Snapshot(const std::wstring& path, const std::string& file);
};

}  // namespace ui::testing
