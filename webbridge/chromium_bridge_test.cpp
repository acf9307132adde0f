// The bridge in real headless Chromium: the test page calls the test dispatcher through bridge
// addresses and the test reads back what the page got.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <cairo.h>

#include "platform/base/log.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/web_control.h"
#include "platform/host/mv_string.h"
#include "webbridge/testing/chromium_page_test.h"

namespace webbridge {
namespace {

using testing::ChromiumPageTest;
using ui::testing::PageCall;
using ui::testing::UiDriver;

std::wstring W(const std::string& text) { return Util::Convert::Utf8ToWS(text); }

// The cases come from a shared helper; this test supplies the page server's origin and a way to
// issue each URL from the page itself.
TEST_F(ChromiumPageTest, EdgeCasesFromThePage) {
    testing::RunBridgeEdgeCases(W(m_server->Origin()), [&](const std::wstring& url) { return IssueFromPage(url); });
}

// A browser normally lets a later navigation replace one still pending, so two addresses issued in
// one task could lose the first. Both must reach the dispatcher, in order, and each must be
// answered under its own id.
TEST_F(ChromiumPageTest, TwoCallsOfOneScriptTaskBothArriveInOrder) {
    CallPage(L"issueTwo", {L"jsBridge://h/echo/1/first", L"jsBridge://h/echo/2/second"});
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 2; }));
    // The window's records belong to the main loop, so the test reads them there and not on its
    // own thread.
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->dispatcher.calls, (std::vector<JsArgs>{{L"first"}, {L"second"}})); });
    EXPECT_EQ(PageGot(0), (std::vector<PageCall>{{L"onFunctionCallback", {L"1", L"{'r':0}"}},
                                                  {L"onFunctionCallback", {L"2", L"{'r':0}"}}}));
}

TEST_F(ChromiumPageTest, ABridgeCallNeverAsksThePageToLeave) {
    // A native call is no navigation away: the page's unload handlers must not run for it.
    const wchar_t* ways[] = {L"issue", L"issueByLink"};
    for (const wchar_t* how : ways) {
        SCOPED_TRACE(Util::Convert::Utf8FromWS(how));
        // The dispatcher keeps the call of the first way, so each round waits for one more than it
        // found: 0 to 1, then 1 to 2.
        size_t calls = 0;
        UiDriver::OnMain([&] { calls = m_window->dispatcher.calls.size(); });
        CallPage(how, {L"jsBridge://h/echo/1/x"});
        ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == calls + 1; }));
        EXPECT_EQ(Eval("unloads"), "0");
    }
    // One answer for each of the two ways, so neither call was merely received and left
    // unanswered.
    EXPECT_EQ(PageGot(0).size(), 2u);
}

// The notify handler calls onNotify once per argument while it runs, and the answer goes out only
// after it returns. Two arguments therefore give three page calls, with the answer for id 4 last.
TEST_F(ChromiumPageTest, PageFunctionsAHandlerCallsArriveBeforeItsAnswer) {
    CallPage(L"issue", {L"jsBridge://h/notify/4/one/two"});
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 1; }));
    EXPECT_EQ(PageGot(0), (std::vector<PageCall>{{L"onNotify", {L"one"}},
                                                  {L"onNotify", {L"two"}},
                                                  {L"onFunctionCallback", {L"4", L"{'r':0}"}}}));
}

TEST_F(ChromiumPageTest, AnOrdinaryLinkNavigatesUnlessTheHandlerCancels) {
    const std::wstring plain = W(m_server->Origin() + "/plain");
    UiDriver::OnMain([&] { m_window->cancelOrdinary = true; });
    // Taken before the link is followed, so that the wait below ends on this navigation's hook and
    // not on an earlier one.
    const size_t hooks = HookCount();
    CallPage(L"issueByLink", {plain});
    ASSERT_TRUE(WaitFor([&] { return HookCount() > hooks; }));
    // The page stays: its functions still answer, and a bridge call still arrives.
    EXPECT_EQ(Eval("typeof issue"), "\"function\"");
    CallPage(L"issue", {L"jsBridge://h/echo/3/still"});
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 1; }));
    EXPECT_EQ(Eval("location.pathname"), "\"/page.html\"");

    UiDriver::OnMain([&] { m_window->cancelOrdinary = false; });
    // Completions of earlier loads may already be listed; waiting for growth past this count keeps
    // them from ending the wait early.
    size_t completes = 0;
    UiDriver::OnMain([&] { completes = m_window->completes.size(); });
    CallPage(L"issueByLink", {plain});
    ASSERT_TRUE(WaitFor([&] { return m_window->completes.size() > completes; }));
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->completes.back(), std::make_pair(plain, 200)); });
}

// A 404 is still a completed navigation: the server answered, so it is reported with its status
// among the completions. The second load shows that the status follows each navigation and does
// not stick.
TEST_F(ChromiumPageTest, NavigationCompleteCarriesTheStatusAsServed) {
    Load("/missing");
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->completes.back(), std::make_pair(W(m_server->Origin() + "/missing"), 404)); });
    Load("/page.html");
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->completes.back(), std::make_pair(W(m_server->Origin() + "/page.html"), 200)); });
}

TEST_F(ChromiumPageTest, ALoadOfAMissingServerFailsOnceAndShowsTheErrorPage) {
    // A port that was just free: nobody listens there.
    std::string gone;
    {
        // The server goes away at the end of this block and gives up its port; only the copied
        // address outlives it.
        sim::TestPageServer closed;
        gone = closed.Origin() + "/";
    }
    UiDriver::OnMain([&] {
        m_window->Control()->SetErrorText(L"<b>page</b> \"gone\"");
        m_window->Navigate(W(gone));
    });
    ASSERT_TRUE(WaitFor([&] { return !m_window->failures.empty(); }));
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->failures, std::vector<std::wstring>{W(gone)}); });
    std::string text;
    // The error page may appear after the failure is reported, so the text is polled. An
    // evaluation that fails or finds other text is tried again, and the comma expression keeps the
    // matching text for the checks below.
    ASSERT_TRUE(WaitFor([&] {
        std::string shown;
        return View()->Evaluate("document.body ? document.body.innerText : ''", shown) && shown.find("gone") != std::string::npos &&
               (text = shown, true);
    }));
    // The text shows as text: nothing of it became markup.
    EXPECT_EQ(text, "\"<b>page</b> \\\"gone\\\"\"");
    // Had the error text been inserted as markup, its b tag would have made one element here.
    EXPECT_EQ(Eval("document.getElementsByTagName('b').length"), "0");
    // Counted again once the error page is up: showing that page must not report a second failure.
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->failures.size(), 1u); });
}

// The other origin's page is reached once as the top page and once inside a frame of the allowed
// page. In both cases the control sees the bridge address, but the call must stop before the
// dispatcher and get no answer.
TEST_F(ChromiumPageTest, CallsFromAPageOfAnotherOriginAreRefused) {
    const std::string other = m_other->Origin();
    // Encoded so that the whole bridge address travels as one query value of the other page's URL.
    const std::wstring call = testing::PercentEncode(L"jsBridge://h/echo/7/x");
    struct Case {
        const char* what;
        const wchar_t* how;
    } cases[] = {{"the copy on the second origin", L"issueByLink"}, {"a second-origin frame", L"issueByFrame"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the refusal logged for the link cannot satisfy the check
        // for the frame.
        vx::LogCapture log;
        const size_t hooks = HookCount();
        CallPage(c.how, {W(other) + L"/page.html?call=" + call});
        // The ordinary navigation to the other page, then its bridge call.
        ASSERT_TRUE(WaitFor([&] {
            // Starting at the count taken before the call skips the bridge navigations of the
            // previous case.
            for (size_t i = hooks; i < m_window->beforeNavigates.size(); ++i) {
                if (IsJsBridgeUrl(m_window->beforeNavigates[i].url)) return true;
            }
            return false;
        }));
        EXPECT_TRUE(log.Contains("bridge call from " + other + " refused"));
        UiDriver::OnMain([&] { EXPECT_TRUE(m_window->dispatcher.calls.empty()); });
        if (std::wstring(c.how) == L"issueByLink") {
            // Nothing answered it there either.
            EXPECT_EQ(Eval("got.length"), "0");
            // The link replaced the top page, so the test page must be back before the frame case
            // can call its functions. The frame case leaves the top page in place and needs no
            // reload.
            Load("/page.html");
        }
    }
    // In the frame case this looks at the outer page, which must not receive the answer to a call
    // its frame made.
    EXPECT_EQ(Eval("got.length"), "0");
}

TEST_F(ChromiumPageTest, HostileTextsArriveByteForByteAndRunNothing) {
    // The text mixes a closing script tag, both kinds of quotes, backslashes and the end of a
    // call, each of which would break out if the argument were pasted unescaped into script or
    // markup.
    const std::wstring hostile = L"{\"t\":\"</script><script>alert(2)</script>\",\"q\":\"'\\\"\\\\\",\"x\":\"\");alert(1);//\"}";
    CallPage(L"issue", {L"jsBridge://h/notify/5/" + testing::PercentEncode(hostile)});
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 1; }));
    EXPECT_EQ(PageGot(0), (std::vector<PageCall>{{L"onNotify", {hostile}}, {L"onFunctionCallback", {L"5", L"{'r':0}"}}}));
    // A page-chosen name that is script is refused, and nothing ran.
    vx::LogCapture log;
    CallPage(L"issue", {L"jsBridge://h/callBack/6/" + testing::PercentEncode(L"alert(1)")});
    // The refused name does not fail the bridge call itself: the handler still runs, and id 6 is
    // answered with {'r':0} below.
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 2; }));
    EXPECT_TRUE(log.Contains("page function name \"alert(1)\" refused"));
    CallPage(L"issue", {L"jsBridge://h/callBack/7/onNotify"});
    // Five calls in all: onNotify and the answer for id 5, the answer alone for id 6, then
    // onNotify and the answer for id 7. Reading from index 2 leaves the last three.
    ASSERT_TRUE(WaitFor([&] { return PageGot(0).size() == 5; }));
    EXPECT_EQ(PageGot(2), (std::vector<PageCall>{{L"onFunctionCallback", {L"6", L"{'r':0}"}},
                                                  {L"onNotify", {L"called"}},
                                                  {L"onFunctionCallback", {L"7", L"{'r':0}"}}}));
    EXPECT_EQ(Eval("canary"), "0");
}

TEST_F(ChromiumPageTest, ABrowserThatExitsFailsTheControlOnceAndTheNextNavigateStartsAnother) {
    // A negative pid signals the whole process group, so the browser's helper processes die
    // together with its main one.
    ASSERT_EQ(kill(-m_group, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return !m_window->failures.empty(); }));
    // The failure count is checked only after the last process is gone, so that several processes
    // dying cannot pass as one failure merely because the test looked early.
    ASSERT_TRUE(WaitFor([&] { return testing::LiveProcessesInGroup(m_group) == 0; }));
    UiDriver::OnMain([&] { EXPECT_EQ(m_window->failures.size(), 1u); });
    Load("/page.html");
    pid_t group = -1;
    UiDriver::OnMain([&] { group = View()->BrowserProcessGroup(); });
    EXPECT_NE(group, m_group);
    // The member still names the first browser's folder here; it is replaced only at the end of
    // the test.
    EXPECT_FALSE(std::filesystem::exists(m_strFolder)) << "the browser that went away left " << m_strFolder;
    CallPage(L"issue", {L"jsBridge://h/echo/8/again"});
    ASSERT_TRUE(WaitFor([&] { return m_window->dispatcher.calls.size() == 1; }));
    EXPECT_EQ(PageGot(0), (std::vector<PageCall>{{L"onFunctionCallback", {L"8", L"{'r':0}"}}}));
    m_group = group;  // the one teardown checks
    UiDriver::OnMain([&] { m_strFolder = View()->BrowserDataFolder(); });
}

TEST_F(ChromiumPageTest, ASnapshotDrawsTheLivePageIntoTheControlsBox) {
    const std::string file = ::testing::TempDir() + "web_control_snapshot.png";
    UiDriver::OnMain([&] { ASSERT_EQ(ui::DrawToPng(m_window->Window(), file), S_OK); });
    cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 800);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached the buffer.
    cairo_surface_flush(image);
    // The page's background, well inside the box and away from its text.
    const unsigned char* row = cairo_image_surface_get_data(image) + 500 * cairo_image_surface_get_stride(image);
    uint32_t pixel;
    // Column 600 at 4 bytes a pixel starts at byte 2400. Copying the bytes avoids reading them
    // through a pointer of another type.
    std::memcpy(&pixel, row + 4 * 600, 4);
    // The mask drops the top byte, which holds alpha or nothing, and compares the colour alone.
    EXPECT_EQ(pixel & 0xFFFFFF, 0x3366CCu) << std::hex << pixel;
    cairo_surface_destroy(image);
    // After a failure the picture stays on disk for inspection.
    if (!HasFailure()) std::remove(file.c_str());
}

// The process below exits with its threads still running, on purpose; ThreadSanitizer reports
// that with its own exit code.
#if defined(__SANITIZE_THREAD__)
constexpr int kExitLeavingThreads = 66;
#else
constexpr int kExitLeavingThreads = 0;
#endif

// The child process starts a browser, notes its process group and data folder in a file and exits
// without any teardown. The parent then checks that neither processes nor folder remain. A file is
// used because the child's memory is lost to the parent.
TEST(ChromiumExitTest, ABrowserStillRunningAtExitGoesWithTheProcess) {
    if (ui::ChromiumBrowser::BinaryPath().empty()) GTEST_SKIP() << "no chromium binary installed (scripts/bootstrap.sh installs it)";
    const std::string record = ::testing::TempDir() + "browser_at_exit.txt";
    // This style starts the child by running the test binary anew, instead of forking a process
    // that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Util::Misc::InitAsyncMsgLoops(false);
            auto* server = new sim::TestPageServer();
            auto* driver = new UiDriver();
            testing::BridgeTestWindow* window = nullptr;
            UiDriver::OnMain([&] {
                // Never deleted: the window's destructor would close the browser and the test
                // would no longer show what process exit does.
                window = new testing::BridgeTestWindow();
                window->Navigate(W(server->Origin() + "/page.html"));
            });
            for (bool loaded = false; !loaded; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
                // The flag is set on the main loop and the loop sleeps between looks, so the main
                // loop stays free to finish the load.
                UiDriver::OnMain([&] { loaded = !window->completes.empty(); });
            }
            UiDriver::OnMain([&] {
                auto* control = dynamic_cast<ui::WebControl*>(ui::Element::From(window->Control())->Part());
                auto* view = dynamic_cast<ui::ChromiumWebView*>(control->View());
                // The temporary stream is closed at the end of this statement, so the record is on
                // disk before the exit.
                std::ofstream(record) << view->BrowserProcessGroup() << "\n" << view->BrowserDataFolder() << "\n";
            });
            (void)driver;
            std::exit(0);  // with the window, its page and the browser still there
        },
        ::testing::ExitedWithCode(kExitLeavingThreads), "");
    std::ifstream in(record);
    pid_t group = -1;
    std::string folder;
    in >> group >> folder;
    // If the child wrote no record, the group is not positive and the test stops here, before it
    // looks for processes under a meaningless id.
    ASSERT_GT(group, 0);
    EXPECT_EQ(testing::LiveProcessesInGroup(group), 0);
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    std::remove(record.c_str());
}

}  // namespace
}  // namespace webbridge
