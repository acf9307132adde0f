// What renders a web control's pages: the element's side (WebViewEvents, which the element
// implements) and the page side (WebView: the fake for unit tests, headless Chromium otherwise).
// A view calls its events on the main loop only, and is called on the main loop only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class WebViewEvents {
public:
    virtual ~WebViewEvents() = default;
    // A document navigation of the page or of one of its frames; `origin` is the asking frame's
    // (scheme://host[:port]), empty when not known. True: cancel it.
    virtual bool BeforeNavigate(const std::wstring& url, const std::wstring& origin) = 0;
    virtual void NavigateComplete(const std::wstring& url, int32_t status) = 0;
    // Raised once per failed load, also when the browser went away.
    virtual void LoadFailed(const std::wstring& url) = 0;
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual void Navigate(const std::wstring& url) = 0;
    // `name` is checked by the element; the texts travel as values, never as script.
    virtual void CallFunction(const std::wstring& name, const std::vector<std::wstring>& args) = 0;
    // Replaces the shown document with this HTML (UTF-8).
    virtual void ShowErrorPage(const std::string& html) = 0;
    // The page drawn at this size as PNG bytes; false when there is nothing to draw.
    virtual bool Capture(int32_t cx, int32_t cy, std::vector<uint8_t>& png) = 0;
};

using WebViewFactory = std::function<std::unique_ptr<WebView>(WebViewEvents& events)>;
// Which views new web controls get; null restores the default (headless Chromium).
void SetWebViewFactory(WebViewFactory factory);
std::unique_ptr<WebView> MakeWebView(WebViewEvents& events);

}  // namespace ui
