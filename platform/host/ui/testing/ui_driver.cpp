/*
 * Turns actions on path-named elements into calls on the main loop. Most go through OnElement,
 * which looks the path up with Resolve and runs the action in the same OnMain block, so no other
 * block of that loop comes between lookup and use. There a missing element is a test failure and
 * gives E_FAIL, while Find and Dump answer with an empty result. The driver holds no state of its
 * own; box answers go to the shared BoxScript.
 */
#include "platform/host/ui/testing/ui_driver.h"

#include <gtest/gtest.h>

#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/window_list.h"

namespace ui::testing {
namespace {

// Walks the names from left to right: the first is matched against the open windows, each later
// one by FindChild below the element reached so far. For "A/B", end is 1 and then 3 (the path's
// size), after which start is 4 and the loop ends.
Element* Resolve(const std::wstring& path) {
    size_t start = 0;
    Element* at = nullptr;
    // With <=, an empty path or one ending in a slash still looks up an empty name.
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L'/', start), path.size());
        const std::wstring name = path.substr(start, end - start);
        if (!at) {
            for (const CComPtr<Element>& window : OpenWindows()) {
                // The loop goes on after a match, so of several windows with this name the last in
                // the list is taken.
                if (window->Name() == name) at = window.get();
            }
        } else {
            CComPtr<IRDElement> child;
            at->FindChild(name.c_str(), IID_OF(IRDElement), child.ppv());
            at = Element::From(child);
        }
        if (!at) return nullptr;
        start = end + 1;
    }
    return at;
}

HRESULT OnElement(const std::wstring& path, const std::function<HRESULT(Element&)>& action) {
    HRESULT hr = E_FAIL;
    // Kept apart from hr, because an action may itself return E_FAIL on an element that exists.
    bool found = false;
    UiDriver::OnMain([&] {
        Element* element = Resolve(path);
        found = element != nullptr;
        if (found) hr = action(*element);
    });
    // When the main loop does not run, found stays false and this failure is added to the one from
    // OnMain.
    if (!found) ADD_FAILURE() << "no element at " << Util::Convert::Utf8FromWS(path);
    return hr;
}

}  // namespace

UiDriver::UiDriver() {
    BoxScript::SetUnansweredHandler([](const ShownBox& box) {
        ADD_FAILURE() << "a " << Util::Convert::Utf8FromWS(box.kind) << " was shown with no answer queued: \""
                      << Util::Convert::Utf8FromWS(box.text) << "\"";
    });
}

UiDriver::~UiDriver() { BoxScript::Reset(); }

void UiDriver::OnMain(const std::function<void()>& block) {
    if (!Util::Misc::RunOnMainLoop(block)) ADD_FAILURE() << "the host's main loop does not run";
}

bool UiDriver::OpenWindow(const std::wstring& path) {
    bool opened = false;
    OnMain([&] {
        CComPtr<IRDElement> root;
        CComPtr<IRDWindow> window;
        if (FAILED(Util::RD::RawCreateRDElementByXtml(path.c_str(), &root, nullptr, nullptr, 0))) return;
        if (FAILED(root->QueryInterface(IID_OF(IRDWindow), window.ppv()))) {
            // A root that is no window is destroyed here, so that the refused call leaves no
            // element tree behind.
            root->Destroy();
            return;
        }
        opened = SUCCEEDED(window->ShowWindow(5));
    });
    return opened;
}

CComPtr<IRDElement> UiDriver::Find(const std::wstring& path) {
    Element* element = Resolve(path);
    return element ? element->AsElement() : nullptr;
}

HRESULT UiDriver::Click(const std::wstring& path) {
    return OnElement(path, [](Element& e) { return e.InputClick(); });
}

HRESULT UiDriver::DoubleClick(const std::wstring& path) {
    return OnElement(path, [](Element& e) { return e.InputDoubleClick(); });
}

HRESULT UiDriver::Hover(const std::wstring& path) {
    return OnElement(path, [](Element& e) { return e.InputHover(); });
}

HRESULT UiDriver::RightClick(const std::wstring& path, int32_t x, int32_t y) {
    return OnElement(path, [&](Element& e) {
        CComPtr<IMVData> point;
        Util::Data::CreateMVData(&point);
        point->SetInt("x", x);
        point->SetInt("y", y);
        // The message is sent directly and not through an input operation, so shown and enabled
        // are checked here; E_ACCESSDENIED means that nothing was sent.
        return e.IsShown() && e.IsEnabled() ? e.SendMessage(110, point, nullptr) : E_ACCESSDENIED;
    });
}

HRESULT UiDriver::Type(const std::wstring& path, const std::wstring& text) {
    return OnElement(path, [&](Element& e) { return e.InputType(text); });
}

HRESULT UiDriver::PressKey(const std::wstring& path, uint32_t key) {
    return OnElement(path, [&](Element& e) { return e.InputKey(key); });
}

HRESULT UiDriver::ChooseMenuItem(const std::wstring& menuPath, const std::wstring& item) {
    return OnElement(menuPath, [&](Element& e) { return e.ChooseItem(item.c_str()); });
}

HRESULT UiDriver::Close(const std::wstring& path) {
    return OnElement(path, [](Element& e) { return e.GetKind() == Kind::kWindow ? e.CloseWindow() : E_INVALIDARG; });
}

void UiDriver::AnswerNextBox(int32_t answer) { BoxScript::QueueAnswer(answer); }

std::string UiDriver::Dump(const std::wstring& path) {
    std::string dump;
    OnMain([&] {
        if (Element* element = Resolve(path)) dump = DumpElement(element->AsElement());
    });
    return dump;
}

HRESULT UiDriver::Snapshot(const std::wstring& path, const std::string& file) {
    return OnElement(path, [&](Element& e) { return DrawToPng(e.AsElement(), file); });
}

}  // namespace ui::testing
