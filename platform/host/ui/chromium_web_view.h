// The web view of a web control in headless Chromium: one browser target per control, attached
// with a flat session. Bridge addresses (schemes the browser never loads) are caught inside the
// document before the browser starts navigating, or else seen as the frame's requested
// navigation; document loads are held at the request stage, asked about (before
// navigate) and continued or aborted. Page functions run through a fixed function in the main
// frame's main world that finds the named function on `window`; the name and the arguments go as
// protocol values, so no text ever becomes script. Main loop only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/ui/chromium_browser.h"
#include "platform/host/ui/web_view.h"

namespace ui {

class ChromiumWebView final : public WebView {
public:
    explicit ChromiumWebView(WebViewEvents& events) : m_events(events) {}
    ~ChromiumWebView() override;

    void Navigate(const std::wstring& url) override;
    void CallFunction(const std::wstring& name, const std::vector<std::wstring>& args) override;
    void ShowErrorPage(const std::string& html) override;
    bool Capture(int32_t cx, int32_t cy, std::vector<uint8_t>& png) override;

    // Runs a fixed expression in the page's main world and gives its value as JSON text (for tests
    // and measurements); waits for the answer. False on an error or with no page.
    bool Evaluate(const std::string& expression, std::string& json);
    // The browser's process group and data folder while it runs (-1 and empty otherwise).
    pid_t BrowserProcessGroup() const { return m_browser ? m_browser->ProcessGroup() : -1; }
    std::string BrowserDataFolder() const { return m_browser ? m_browser->DataFolder() : ""; }

private:
    using Reply = ChromiumBrowser::Reply;
    bool EnsureTarget();
    // Sends on the page's session; before the session exists the command waits in order.
    void Run(const std::string& method, const Json::Value& params, Reply reply = nullptr);
    void OnAttached(const std::string& sessionId);
    void OnEvent(const std::string& method, const Json::Value& params);
    void OnGone();
    std::wstring OriginOfFrame(const std::string& frameId) const;
    // A reply that runs only while this view lives.
    Reply Guarded(std::function<void(const Json::Value& result, const Json::Value* error)> fn);

    WebViewEvents& m_events;
    std::shared_ptr<ChromiumBrowser> m_browser;
    std::shared_ptr<ChromiumWebView*> m_self = std::make_shared<ChromiumWebView*>(this);
    std::string m_strTarget, m_strSession;
    std::vector<std::tuple<std::string, Json::Value, Reply>> m_queued;
    struct Frame {
        std::string parent;
        std::wstring origin;  // empty: no document of its own yet
    };
    std::map<std::string, Frame> m_frames;
    std::map<std::string, std::wstring> m_documentRequests;  // network request id -> URL, main frame
    int m_nContext = 0;  // the main world of the main frame
    std::map<int, std::string> m_bridgeContexts;  // the host's world in each document -> its frame
    std::wstring m_strDocumentUrl;
    int32_t m_nStatus = 0;
    bool m_bShowingError = false;
    bool m_bGoneReported = false;
};

}  // namespace ui
