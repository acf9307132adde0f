// The test side of the bridge: a window with one web control, its before-navigate hook over a test
// dispatcher, and a record of every web control event after the hook ran. The dispatcher's
// methods: "showToast" (known, no handler), "echo" (records its arguments), "notify" (records
// them, then calls the page's "onNotify" with each, before the answer) and "callBack" (calls the
// page function its first argument names with the text "called"). Host main loop only.
#pragma once

#include <string>
#include <vector>

#include "devicewnd/element_event_router.h"
#include "platform/com/com_ptr.h"
#include "platform/host/ui/web_control_interface.h"
#include "webbridge/bridge_origins.h"
#include "webbridge/js_dispatcher.h"

namespace webbridge::testing {

class TestBridgeDispatcher : public JsBridgeDispatcher<TestBridgeDispatcher> {
public:
    static constexpr const wchar_t* kLogTag = L"TestBridge";
    static std::vector<Entry> MakeMethodTable();

    void echo(const JsArgs& args) { calls.push_back(args); }
    void notify(const JsArgs& args);
    void callBack(const JsArgs& args);

    IRDWebControl* control = nullptr;
    std::vector<JsArgs> calls;
};

struct BeforeNavigateSeen {
    std::wstring url, origin;
    bool cancelled;  // after the hook
};

class BridgeTestWindow {
public:
    BridgeTestWindow();
    ~BridgeTestWindow();

    // Allows the URL's origin and navigates the control there.
    void Navigate(const std::wstring& url);
    IRDElement* Window() const { return m_window; }
    IRDWebControl* Control() const { return m_control; }

    TestBridgeDispatcher dispatcher;
    BridgeOrigins origins;
    bool cancelOrdinary = false;  // the hook's owner cancels every navigation that is no bridge call
    std::vector<BeforeNavigateSeen> beforeNavigates;
    std::vector<std::pair<std::wstring, int32_t>> completes;  // URL, status
    std::vector<std::wstring> failures;

private:
    CComPtr<IRDElement> m_window;
    CComPtr<IRDWebControl> m_control;
    devicewnd::ElementEventRouter m_router{this};
};

}  // namespace webbridge::testing
