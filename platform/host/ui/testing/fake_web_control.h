// FakeWebControl: the in-process web view of unit tests. It records the navigations and page
// function calls it is given, and raises the control's events with whatever URL, origin and
// status a test hands it. `Install` makes every new web control get one; `Last` is the newest.
// Main loop only, like the control.
#pragma once

#include <string>
#include <vector>

#include "platform/host/ui/web_view.h"

namespace ui::testing {

struct PageCall {
    std::wstring name;
    std::vector<std::wstring> args;
    bool operator==(const PageCall&) const = default;
};

class FakeWebControl final : public WebView {
public:
    explicit FakeWebControl(WebViewEvents& events);
    ~FakeWebControl() override;

    // Installs the fake's factory for the test's duration (restored on teardown by the caller
    // with SetWebViewFactory(nullptr)).
    static void Install();
    // The newest live fake, null when there is none.
    static FakeWebControl* Last();

    // The page (or a frame of `origin`) asks to navigate to `url`: true when the control cancels.
    bool RaiseBeforeNavigate(const std::wstring& url, const std::wstring& origin);
    void RaiseNavigateComplete(const std::wstring& url, int32_t status);
    void RaiseLoadFailed(const std::wstring& url);

    const std::vector<std::wstring>& Navigations() const { return m_navigations; }
    const std::vector<PageCall>& Calls() const { return m_calls; }
    const std::string& ErrorPage() const { return m_strErrorPage; }

    void Navigate(const std::wstring& url) override { m_navigations.push_back(url); }
    void CallFunction(const std::wstring& name, const std::vector<std::wstring>& args) override {
        m_calls.push_back({name, args});
    }
    void ShowErrorPage(const std::string& html) override { m_strErrorPage = html; }
    bool Capture(int32_t, int32_t, std::vector<uint8_t>&) override { return false; }

private:
    WebViewEvents& m_events;
    std::vector<std::wstring> m_navigations;
    std::vector<PageCall> m_calls;
    std::string m_strErrorPage;
};

}  // namespace ui::testing
