#include "platform/host/ui/web_view.h"

#include "platform/host/ui/ui_thread.h"

namespace ui {
// The default views, in chromium_web_view.cpp.
std::unique_ptr<WebView> MakeChromiumWebView(WebViewEvents& events);
}  // namespace ui

namespace ui {
namespace {

WebViewFactory& Factory() {
    static WebViewFactory* factory = new WebViewFactory(MakeChromiumWebView);
    return *factory;
}

}  // namespace

void SetWebViewFactory(WebViewFactory factory) {
    AssertUiThread("SetWebViewFactory");
    Factory() = factory ? std::move(factory) : WebViewFactory(MakeChromiumWebView);
}

std::unique_ptr<WebView> MakeWebView(WebViewEvents& events) {
    AssertUiThread("MakeWebView");
    return Factory()(events);
}

}  // namespace ui
