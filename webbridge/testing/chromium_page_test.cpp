/*
 * Drives the bridge in a real Chromium page and checks that the browser is gone afterwards. The
 * test body runs beside the host's main thread: window and view are touched inside
 * UiDriver::OnMain, and WaitFor polls there until a condition holds. IssueFromPage is the driver
 * for the edge case table; it notes the counts of recorded events, has the page issue a URL, and
 * reports what was added since.
 */
#include "webbridge/testing/chromium_page_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <json/reader.h>

#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/web_control.h"

namespace webbridge::testing {

using ui::testing::UiDriver;

// Counts the group's processes by reading their stat entries under /proc. Zombies and dead entries
// are left out, since they have ended and merely wait to be collected. The result is also 0 when
// /proc cannot be opened.
int LiveProcessesInGroup(pid_t group) {
    int live = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        // A process can end between the listing and the read, so a failed read just skips it.
        std::string text(512, '\0');
        const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = read(fd, text.data(), text.size());
        close(fd);
        if (got <= 0) continue;
        text.resize(static_cast<size_t>(got));
        // The process name stands in parentheses and may itself hold spaces or a ")", so the last
        // one is the safe place to split. From "12 (a) b) S 1 12" the text after it is "S 1 12":
        // state, parent, group.
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(text.substr(paren + 2));
        char state = 0;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X') ++live;
    }
    closedir(proc);
    return live;
}

void ChromiumPageTest::SetUp() {
    if (ui::ChromiumBrowser::BinaryPath().empty()) GTEST_SKIP() << "no chromium binary installed (scripts/bootstrap.sh installs it)";
    UiTest::SetUp();
    m_server = std::make_unique<sim::TestPageServer>();
    m_other = std::make_unique<sim::TestPageServer>();
    ASSERT_NE(m_server->Port(), 0);
    ASSERT_NE(m_other->Port(), 0);
    UiDriver::OnMain([&] {
        ui::SetWebViewFactory(nullptr);
        m_window = std::make_unique<BridgeTestWindow>();
    });
    Load("/page.html");
    // Kept in members because TearDown needs both after the window, and the view with it, is gone.
    UiDriver::OnMain([&] {
        m_group = View()->BrowserProcessGroup();
        m_strFolder = View()->BrowserDataFolder();
    });
    ASSERT_GT(m_group, 0);
}

void ChromiumPageTest::TearDown() {
    if (!m_window) return;  // skipped
    // The window goes before the base class is torn down, and on the main thread where it was
    // made.
    UiDriver::OnMain([&] { m_window.reset(); });
    UiTest::TearDown();
    // The last control took the browser with it.
    EXPECT_EQ(LiveProcessesInGroup(m_group), 0);
    // An empty name fails too, so a folder that was never recorded cannot pass as a removed one.
    EXPECT_FALSE(m_strFolder.empty() || std::filesystem::exists(m_strFolder)) << m_strFolder;
}

// The condition runs on the main thread and the sleep on the caller's, so the main loop can go on
// between polls. The condition is tried before the deadline is looked at, so even a wait of 0 ms
// tests it once.
bool ChromiumPageTest::WaitFor(const std::function<bool()>& condition, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool done = false;
        UiDriver::OnMain([&] { done = condition(); });
        if (done) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ui::ChromiumWebView* ChromiumPageTest::View() {
    auto* control = dynamic_cast<ui::WebControl*>(ui::Element::From(m_window->Control())->Part());
    return control ? dynamic_cast<ui::ChromiumWebView*>(control->View()) : nullptr;
}

std::string ChromiumPageTest::Eval(const std::string& expression) {
    std::string json;
    UiDriver::OnMain([&] {
        if (ui::ChromiumWebView* view = View()) view->Evaluate(expression, json);
    });
    return json;
}

void ChromiumPageTest::CallPage(const std::wstring& name, const std::vector<std::wstring>& args) {
    UiDriver::OnMain([&] {
        std::vector<CMVBSTR> texts;
        std::vector<BSTR> raw;
        for (const std::wstring& arg : args) texts.emplace_back(arg.c_str());
        // A second loop, because `raw` holds pointers owned by `texts`; they are taken once that
        // vector has stopped growing, and `texts` stays alive through the call.
        for (CMVBSTR& text : texts) raw.push_back(text);
        m_window->Control()->CallPageFunction(name.c_str(), static_cast<uint32_t>(raw.size()), raw.data());
    });
}

void ChromiumPageTest::Load(const std::string& path) {
    size_t before = 0;
    UiDriver::OnMain([&] {
        // Counted before navigating, so that the completion of an earlier load cannot end the
        // wait.
        before = m_window->completes.size();
        m_window->Navigate(Util::Convert::Utf8ToWS(m_server->Origin() + path));
    });
    ASSERT_TRUE(WaitFor([&] { return m_window->completes.size() > before; })) << path;
    if (path.rfind("/page.html", 0) != 0) return;
    // The test page is ready once its script has run in a main world the view knows.
    std::string one;
    // Evaluate gives the result as JSON, which is why the expected text carries its own quotation
    // marks.
    ASSERT_TRUE(WaitFor([&] { return View() && View()->Evaluate("typeof issue", one) && one == "\"function\""; }));
}

// Reads the page's `got` list, where an entry is a function name followed by its arguments:
// ["onNotify","a"] becomes the name onNotify with one argument. Entries before `from` are skipped,
// and a result that does not parse gives an empty list.
std::vector<ui::testing::PageCall> ChromiumPageTest::PageGot(size_t from) {
    std::vector<ui::testing::PageCall> calls;
    Json::Value got;
    std::istringstream text(Eval("got"));
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &got, &errors)) return calls;
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(from); i < got.size(); ++i) {
        ui::testing::PageCall call{Util::Convert::Utf8ToWS(got[i][0].asString()), {}};
        for (Json::ArrayIndex j = 1; j < got[i].size(); ++j) call.args.push_back(Util::Convert::Utf8ToWS(got[i][j].asString()));
        calls.push_back(std::move(call));
    }
    return calls;
}

size_t ChromiumPageTest::HookCount() {
    size_t count = 0;
    UiDriver::OnMain([&] { count = m_window->beforeNavigates.size(); });
    return count;
}

IssueOutcome ChromiumPageTest::IssueFromPage(const std::wstring& url) {
    IssueOutcome out;
    const size_t got = PageGot(0).size();
    size_t hooks = 0, dispatched = 0, completes = 0;
    UiDriver::OnMain([&] {
        hooks = m_window->beforeNavigates.size();
        dispatched = m_window->dispatcher.calls.size();
        completes = m_window->completes.size();
    });
    CallPage(L"issue", {url});
    out.seen = WaitFor([&] { return m_window->beforeNavigates.size() > hooks; });
    if (!out.seen) return out;
    UiDriver::OnMain([&] {
        // `hooks` was the count before the call, so it is also the index of the first new entry.
        out.cancelled = m_window->beforeNavigates[hooks].cancelled;
        out.dispatched.assign(m_window->dispatcher.calls.begin() + dispatched, m_window->dispatcher.calls.end());
    });
    // A cancelled navigation leaves the test page in place, so its list can still be read and the
    // entries from `got` on are new. Otherwise the page has been left and pageCalls stays empty.
    if (out.cancelled) {
        out.pageCalls = PageGot(got);
        return out;
    }
    // The page went on to the address: wait until it is there, then bring the test page back.
    EXPECT_TRUE(WaitFor([&] { return m_window->completes.size() > completes; }));
    // Later cases need the page's "issue" function again, and Load waits until it exists.
    Load("/page.html");
    return out;
}

}  // namespace webbridge::testing
