/*
 * Drives the before-navigate hook through a fake web control that raises navigations, and checks
 * for a bridge URL whether it was cancelled, what was dispatched and what was called on the page.
 * The fixture builds a window on the UI main thread, and its helper turns one navigation into an
 * outcome by looking at how far the recorded lists grew. Other tests call the hook with hand-made
 * bags, look up the web control by name, and pin how an origin is cut from a URL.
 */
#include "webbridge/page_before_navigate.h"

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/fake_web_control.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "webbridge/js_invoke.h"
#include "webbridge/testing/bridge_edge_cases.h"
#include "webbridge/testing/bridge_test_window.h"

namespace webbridge {
namespace {

using testing::BridgeTestWindow;
using ui::testing::FakeWebControl;
using ui::testing::PageCall;
using ui::testing::UiDriver;

constexpr wchar_t kPage[] = L"http://127.0.0.1:8080/page.html";
constexpr wchar_t kOrigin[] = L"http://127.0.0.1:8080";

class PageBeforeNavigateTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        UiDriver::OnMain([&] {
            // Install comes before the window is made, so that the window hosts a fake control;
            // Last() then picks up the one just created.
            FakeWebControl::Install();
            m_window = std::make_unique<BridgeTestWindow>();
            m_window->Navigate(kPage);
            m_fake = FakeWebControl::Last();
        });
    }
    void TearDown() override {
        UiDriver::OnMain([&] {
            // The window goes while the factory is still set, and both go on the main thread
            // before the base fixture is torn down.
            m_window.reset();
            ui::SetWebViewFactory(nullptr);
        });
        UiTest::TearDown();
    }
    // A frame of `origin` navigates to `url`.
    testing::IssueOutcome Issue(const std::wstring& url, const std::wstring& origin) {
        testing::IssueOutcome out;
        UiDriver::OnMain([&] {
            // The sizes before the navigation mark where its records begin: with three page calls
            // already recorded, only those from index 3 on reach the outcome. One test can
            // therefore issue many URLs without clearing the lists.
            const size_t calls = m_fake->Calls().size(), dispatched = m_window->dispatcher.calls.size();
            const size_t seen = m_window->beforeNavigates.size();
            out.cancelled = m_fake->RaiseBeforeNavigate(url, origin);
            // True for exactly one new record; a navigation that was missed or reported twice
            // gives false.
            out.seen = m_window->beforeNavigates.size() == seen + 1;
            out.pageCalls.assign(m_fake->Calls().begin() + calls, m_fake->Calls().end());
            out.dispatched.assign(m_window->dispatcher.calls.begin() + dispatched, m_window->dispatcher.calls.end());
        });
        return out;
    }
    std::unique_ptr<BridgeTestWindow> m_window;
    FakeWebControl* m_fake = nullptr;
};

TEST_F(PageBeforeNavigateTest, EdgeCasesThroughTheFakeControl) {
    testing::RunBridgeEdgeCases(kOrigin, [&](const std::wstring& url) { return Issue(url, kOrigin); });
}

TEST_F(PageBeforeNavigateTest, CallsFromAnyOtherOriginAreCancelledLoggedAndNeitherRunNorAnswered) {
    // The first three differ from kOrigin in one part each: port, scheme, host name. "localhost"
    // is refused even though it usually names the same machine.
    for (const wchar_t* origin : {L"http://127.0.0.1:8081", L"https://127.0.0.1:8080", L"http://localhost:8080", L"null", L""}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(origin)));
        vx::LogCapture log;
        const testing::IssueOutcome got = Issue(L"jsBridge://h/echo/1/x", origin);
        EXPECT_TRUE(got.cancelled);
        EXPECT_TRUE(got.pageCalls.empty());
        EXPECT_TRUE(got.dispatched.empty());
        // An empty origin has its own wording in the log, so the expected text depends on the
        // first character.
        EXPECT_TRUE(log.Contains("bridge call from " + (*origin ? Util::Convert::Utf8FromWS(origin) : std::string("(no origin)")) + " refused"));
    }
    // A page of another origin still navigates: only bridge calls are refused.
    EXPECT_FALSE(Issue(L"http://127.0.0.1:8081/other.html", L"http://127.0.0.1:8081").cancelled);
}

TEST_F(PageBeforeNavigateTest, PageFunctionsAHandlerCallsReachThePageBeforeItsAnswer) {
    const testing::IssueOutcome got = Issue(L"jsBridge://h/notify/4/one/two", kOrigin);
    // Comparing the whole list fixes the order as well as the content: two onNotify calls, then
    // the answer with callback id 4 as text, and nothing after it.
    const std::vector<PageCall> expected = {
        {L"onNotify", {L"one"}}, {L"onNotify", {L"two"}}, {L"onFunctionCallback", {L"4", L"{'r':0}"}}};
    EXPECT_EQ(got.pageCalls, expected);
}

TEST_F(PageBeforeNavigateTest, ABagWithoutUrlOrCancelIsLeftAlone) {
    UiDriver::OnMain([&] {
        // Each pass leaves out one key and sets the other, so each key is shown to be required on
        // its own.
        for (const char* missing : {"URL", "bCancel"}) {
            CComPtr<IMVData> bag;
            Util::Data::CreateMVData(&bag);
            if (std::string(missing) != "URL") bag->SetStr("URL", L"jsBridge://h/echo/1/x");
            if (std::string(missing) != "bCancel") bag->SetBool("bCancel", false);
            bag->SetStr("strOrigin", kOrigin);
            OnPageBeforeNavigate(bag, m_window->Control(), m_window->origins, m_window->dispatcher);
            bool cancel = false;
            bag->GetBool("bCancel", &cancel);
            EXPECT_FALSE(cancel) << missing;
        }
        EXPECT_TRUE(m_window->dispatcher.calls.empty());
        EXPECT_TRUE(m_fake->Calls().empty());
    });
}

TEST_F(PageBeforeNavigateTest, TheWebControlIsFoundByNameOnly) {
    UiDriver::OnMain([&] {
        CComPtr<IRDWebControl> control;
        EXPECT_TRUE(GetWebControlElement(m_window->Window(), L"webcontrol", control));
        EXPECT_EQ(control.get(), m_window->Control());
        // A bare nullptr has a type of its own and the list's element type could not be deduced,
        // hence the cast.
        for (const wchar_t* name : {L"nothere", static_cast<const wchar_t*>(nullptr)}) {
            CComPtr<IRDWebControl> none;
            EXPECT_FALSE(GetWebControlElement(m_window->Window(), name, none));
            EXPECT_FALSE(none);
        }
        CComPtr<IRDWebControl> none;
        EXPECT_FALSE(GetWebControlElement(nullptr, L"webcontrol", none));
        // A child of another kind under that name is no web control.
        CComPtr<IRDElement> text;
        Util::RD::CreateObject(IID_OF(IRDText), IID_OF(IRDElement), text.ppv());
        text->SetName(L"label");
        m_window->Window()->AppendChild(text);
        EXPECT_FALSE(GetWebControlElement(m_window->Window(), L"label", none));
    });
}

// The rows show scheme and host in lower case, the default ports 80 and 443 dropped but 8443 kept,
// user and password dropped, IPv6 brackets kept, and an empty origin for a URL without a host.
TEST(BridgeOriginsTest, OriginsAreWrittenAsTheBrowserWritesThem) {
    struct Case {
        const wchar_t* url;
        const wchar_t* origin;
    } cases[] = {
        {L"http://127.0.0.1:8080/a/b?c#d", L"http://127.0.0.1:8080"},
        {L"HTTP://Example.COM/x", L"http://example.com"},
        {L"http://example.com:80/", L"http://example.com"},
        {L"https://example.com:443", L"https://example.com"},
        {L"https://example.com:8443/", L"https://example.com:8443"},
        {L"http://user:pw@host:81/", L"http://host:81"},
        {L"http://[::1]:8080/", L"http://[::1]:8080"},
        {L"http://[::1]/", L"http://[::1]"},
        {L"about:blank", L""},
        {L"http:///x", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(OriginOf(c.url), c.origin) << ::testing::PrintToString(std::wstring(c.url));
}

}  // namespace
}  // namespace webbridge
