/*
 * Builds a window with one web control and connects its events to the bridge hook and to the
 * record vectors. A navigation first passes OnPageBeforeNavigate, which may dispatch a call and
 * cancel; the handler then reads the bag again and stores the final outcome. Completed and failed
 * loads are stored as they arrive, so tests can compare counts before and after an action.
 */
#include "webbridge/testing/bridge_test_window.h"

#include "platform/host/ui/rd_api.h"
#include "webbridge/js_invoke.h"
#include "webbridge/page_before_navigate.h"

namespace webbridge::testing {

std::vector<TestBridgeDispatcher::Entry> TestBridgeDispatcher::MakeMethodTable() {
    return {{L"showToast", nullptr}, {L"echo", &TestBridgeDispatcher::echo}, {L"notify", &TestBridgeDispatcher::notify},
            {L"callBack", &TestBridgeDispatcher::callBack}};
}

void TestBridgeDispatcher::notify(const JsArgs& args) {
    // Recorded before the page is called, so the entry is already there if the page reacts.
    calls.push_back(args);
    for (const CMVStringW& arg : args) InvokeJsFunction(control, L"onNotify", arg);
}

void TestBridgeDispatcher::callBack(const JsArgs& args) {
    calls.push_back(args);
    if (!args.empty()) InvokeJsFunction(control, args[0], L"called");
}

BridgeTestWindow::BridgeTestWindow() {
    Util::RD::CreateObject(IID_OF(IRDWindow), IID_OF(IRDElement), m_window.ppv());
    m_window->SetRect({0, 0, 800, 600});
    CComPtr<IRDWindow> frame;
    m_window->QueryInterface(IID_OF(IRDWindow), frame.ppv());
    frame->ShowWindow(5);
    CComPtr<IRDElement> web;
    Util::RD::CreateObject(IID_OF(IRDWebControl), IID_OF(IRDElement), web.ppv());
    web->SetName(L"webcontrol");
    web->SetRect({0, 0, 800, 600});
    m_window->AppendChild(web);
    // The lookup goes by name through the window, so the control has to be named and appended
    // before this.
    GetWebControlElement(m_window, L"webcontrol", m_control);
    dispatcher.control = m_control;
    m_router.Register(web, ui::kWebBeforeNavigate, devicewnd::ElementEventRouter::ShortHandler([this](IMVData* bag) {
        OnPageBeforeNavigate(bag, m_control, origins, dispatcher);
        CMVBSTR target;
        bag->GetStr("URL", &target);
        // Applied after the hook, and bridge URLs are left out, so their recorded `cancelled`
        // shows the hook's own decision.
        if (cancelOrdinary && !IsJsBridgeUrl(target.str())) bag->SetBool("bCancel", true);
        CMVBSTR url, origin;
        bag->GetStr("URL", &url);
        bag->GetStr("strOrigin", &origin);
        bool cancel = false;
        bag->GetBool("bCancel", &cancel);
        beforeNavigates.push_back({url.str(), origin.str(), cancel});
        return S_OK;
    }));
    m_router.Register(web, ui::kWebNavigateComplete, devicewnd::ElementEventRouter::ShortHandler([this](IMVData* bag) {
        CMVBSTR url;
        bag->GetStr("URL", &url);
        int32_t status = 0;
        bag->GetInt("StatusCode", &status);
        completes.emplace_back(url.str(), status);
        return S_OK;
    }));
    m_router.Register(web, ui::kWebLoadFailed, devicewnd::ElementEventRouter::ShortHandler([this](IMVData* bag) {
        CMVBSTR url;
        bag->GetStr("URL", &url);
        failures.push_back(url.str());
        return S_OK;
    }));
}

BridgeTestWindow::~BridgeTestWindow() {
    // The handlers capture `this`, so they are removed before the window is destroyed and can
    // raise no more events into it.
    m_router.Clear();
    m_window->Destroy();
}

void BridgeTestWindow::Navigate(const std::wstring& url) {
    // The origin is allowed first, so the hook already knows it when the navigation raises its
    // event.
    origins.AllowUrl(url);
    m_control->Navigate(url.c_str());
}

}  // namespace webbridge::testing
