// The fixture of tests that show the bridge test page in real headless Chromium: two page servers
// (two origins), a bridge test window navigated to the first one's page, and helpers that run page
// functions and read the page back. Skipped, with the reason, only when no browser is installed.
// Every test ends with the browser's processes and data folder gone (checked). The browser is a
// real-time peer: waits are bounded real time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/ui/chromium_web_view.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "sim/test_page_server.h"
#include "webbridge/testing/bridge_edge_cases.h"
#include "webbridge/testing/bridge_test_window.h"

namespace webbridge::testing {

// Non-zombie processes of the group still running.
int LiveProcessesInGroup(pid_t group);

class ChromiumPageTest : public ui::testing::UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Evaluates `condition` on the main loop until it holds, at most `ms` of real time.
    bool WaitFor(const std::function<bool()>& condition, int ms = 20000);
    // The page's value of a fixed expression as JSON text; empty on failure.
    std::string Eval(const std::string& expression);
    // Calls the page function with the texts (through the control, as native code does).
    void CallPage(const std::wstring& name, const std::vector<std::wstring>& args);
    // Navigates the window to the first server's path and waits until the page has loaded.
    void Load(const std::string& path);
    ui::ChromiumWebView* View();
    // What the page got from index `from` on (its `got` list).
    std::vector<ui::testing::PageCall> PageGot(size_t from);
    size_t HookCount();
    // The page issues `url` (location.href) and the outcome is read back.
    IssueOutcome IssueFromPage(const std::wstring& url);

    std::unique_ptr<sim::TestPageServer> m_server, m_other;
    std::unique_ptr<BridgeTestWindow> m_window;
    pid_t m_group = -1;
    std::string m_strFolder;
};

}  // namespace webbridge::testing
