#include "platform/host/ui/web_view.h"

#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

WebViewFactory& Factory() {
    static WebViewFactory* factory = new WebViewFactory();
    return *factory;
}

}  // namespace

void SetWebViewFactory(WebViewFactory factory) {
    AssertUiThread("SetWebViewFactory");
    Factory() = std::move(factory);
}

std::unique_ptr<WebView> MakeWebView(WebViewEvents& events) {
    AssertUiThread("MakeWebView");
    return Factory() ? Factory()(events) : nullptr;
}

}  // namespace ui
