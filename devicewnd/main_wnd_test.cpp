/*
 * Runs a CNEXMainWnd under a test UI host and checks its tabs, keys, size limits, reports, offline
 * notice and closing. Show makes the window on first use around a camera page that records calls;
 * a test then acts through UiDriver or passes a message number and a bag to the frame's hook with
 * Send. Direct calls on the window run inside UiDriver::OnMain, while results are read from copied
 * values, the box script, the recorded reports and the close subscriber. SetUp must publish the
 * host context before a window is made, and TearDown destroys the window before taking that
 * context away.
 */
#include "devicewnd/main_wnd.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devicewnd/testing/close_subscriber.h"
#include "platform/host/host_context.h"
#include "platform/host/host_records.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

using ui::testing::UiDriver;

// The close and report checks expect this number as the text "7007", so the two must change
// together.
constexpr uint64_t kDin = 7007;

// A camera page that can be made to record, to be in full screen and to allow push-to-talk; it
// writes down what the window asks of it.
class TestCameraPage final : public CNEXCameraMonitorView {
public:
    bool IsRecording() const override { return recording; }
    bool IsFullScreen() const override { return fullScreen; }
    // The origin is deliberately not zero: width 1930 - 10 = 1920 and height 1100 - 20 = 1080
    // differ from the right and bottom edges, so mixing up size and edge shows in the size test.
    ScreenRect GetFullScreenRect() const override { return {10, 20, 1930, 1100}; }
    void ExitFullScreen() override { calls.push_back("exit full screen"); }
    bool CanSpeak() const override { return canSpeak; }
    void StartSpeak() override { calls.push_back("start speak"); }
    void StopSpeak() override { calls.push_back("stop speak"); }

    // The overrides read these flags at each call, so a test can change them after the window has
    // taken the page.
    bool recording = false;
    bool fullScreen = false;
    bool canSpeak = false;
    // Tests compare the whole list, so an unexpected or repeated call fails as surely as a missing
    // one.
    std::vector<std::string> calls;
};

// Holds at most one window, made lazily, so that several Show calls in a test act on the same
// window and keep its state.
class MainWndTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host::LoadStringTable(L"NEX", NEX_STRING_TABLE);
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
        // The box script is static and outlives a test; boxes and answers left by an earlier one
        // would otherwise be counted here.
        ui::BoxScript::Reset();
        context->SubscribeHostEvent(IID_OF(IDeviceWndEvents), GUID_NULL, nullptr,
                                    static_cast<IDeviceWndEvents*>(heard.get()));
    }
    void TearDown() override {
        // Tests that have already reset the window pass through here too, as resetting an empty
        // unique_ptr does nothing.
        UiDriver::OnMain([this] { window.reset(); });
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }
    // A negative tab stands for a call without tab information: the window then gets null instead
    // of a bag.
    void Show(int32_t tab) {
        UiDriver::OnMain([&] {
            if (!window) {
                auto page = std::make_unique<TestCameraPage>();
                // The pointer is taken before ownership moves into the window. It is valid only
                // while that window lives, and is renewed when Show makes another.
                camera = page.get();
                window = std::make_unique<CNEXMainWnd>(std::move(page));
            }
            CComPtr<IMVData> info;
            Util::Data::CreateMVData(&info);
            if (tab >= 0) info->SetInt("nTabBtnType", tab);
            window->Show(kDin, tab >= 0 ? info.get() : nullptr);
        });
    }
    std::wstring Current() {
        std::wstring tab;
        // GetCurrentTab returns a reference to a member, so the text is copied while still on the
        // main thread.
        UiDriver::OnMain([&] { tab = window->GetCurrentTab(); });
        return tab;
    }
    bool Visible(const std::wstring& path) {
        bool visible = false;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> e = UiDriver::Find(path);
            // A missing element and a hidden one both give false; a false result does not tell
            // them apart.
            visible = e && e->IsVisible();
        });
        return visible;
    }

    // Sends a native message to the window as the framework does; its result.
    int64_t Send(uint32_t message, IMVData* record) {
        int64_t result = 0;
        UiDriver::OnMain([&] {
            CComPtr<IElementMessageHook> hook;
            CComPtr<IRDElement> frame = UiDriver::Find(L"NEXMainWnd");
            // A failed ASSERT_TRUE leaves only this lambda: Send then returns 0 and the test runs
            // on, already marked as failed.
            ASSERT_TRUE(frame && SUCCEEDED(frame.QueryInterface(hook)));
            hook->SendMessage(message, record, &result);
        });
        return result;
    }
    static CComPtr<IMVData> Bag() {
        CComPtr<IMVData> bag;
        Util::Data::CreateMVData(&bag);
        return bag;
    }
    bool Open() {
        bool open = false;
        // Asks the element tree, not the window object, which still exists after its window has
        // closed.
        UiDriver::OnMain([&] { open = UiDriver::Find(L"NEXMainWnd") != nullptr; });
        return open;
    }

    // Declared first and so destroyed last, after the window and the subscriber.
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<testing::CloseSubscriber> heard{new testing::CloseSubscriber};
    std::unique_ptr<CNEXMainWnd> window;
    TestCameraPage* camera = nullptr;  // the window's
};

// The order of the cases matters, since they share one window: 7 and -1 expect the settings tab
// only because case 2 chose it before them.
TEST_F(MainWndTest, ShowsTheTabAskedForAndKeepsItForOtherValues) {
    struct Case {
        int32_t tab;
        const wchar_t* current;
    };
    for (const Case& c : {Case{2, L"TabBtn_SET"}, Case{7, L"TabBtn_SET"}, Case{-1, L"TabBtn_SET"},
                          Case{0, L"TabBtn_MSG"}, Case{1, L"TabBtn_MONITOR"}}) {
        SCOPED_TRACE(c.tab);
        Show(c.tab);
        EXPECT_EQ(Current(), c.current);
    }
    // Without an engine record the device is not the user's own: no members tab.
    EXPECT_FALSE(Visible(L"NEXMainWnd/TAB_CTRL/TabBtn_AUTH"));
    // The last case, 1, left the camera tab current, so its page is the one on show.
    EXPECT_TRUE(Visible(L"NEXMainWnd/TAB_CTRL/PageContainer/MonitorUnavailable"));
}

// The first message comes while the messages tab is current and leaves no mark; the second comes
// on the settings tab and does. Null is enough as the message, as only its arrival counts here.
TEST_F(MainWndTest, ANewMessageOnAnotherTabMarksTheMessagesTabUntilItIsChosen) {
    const std::wstring point = L"NEXMainWnd/TAB_CTRL/TabBtn_MSG/TabBtn_MSG_RedPoint";
    Show(0);
    UiDriver::OnMain([&] { window->OnNewMsg(nullptr); });
    EXPECT_FALSE(Visible(point));
    Show(2);
    UiDriver::OnMain([&] { window->OnNewMsg(nullptr); });
    EXPECT_TRUE(Visible(point));
    Show(0);
    EXPECT_FALSE(Visible(point));
}

// The camera page never records yet: a close goes on at once, telling the subscribers once.
TEST_F(MainWndTest, EscClosesTheWindowAndTellsTheSubscribers) {
    Show(1);
    ASSERT_EQ(UiDriver::PressKey(L"NEXMainWnd", CNEXMainWnd::kKeyEsc), S_OK);
    EXPECT_EQ(heard->Heard(), std::vector<std::string>{"7007"});
    UiDriver::OnMain([&] {
        EXPECT_TRUE(window->IsClosed());
        EXPECT_EQ(UiDriver::Find(L"NEXMainWnd"), nullptr);
    });
}

TEST_F(MainWndTest, TheCameraTabsKeysTalkLeaveFullScreenOrClose) {
    struct Case {
        const char* name;
        uint32_t message;
        uint32_t key;
        bool fullScreen;
        bool canSpeak;
        std::vector<std::string> calls;
        bool closes;
    };
    // The 908 rows carry key 0, so ending the talk there cannot depend on F2. The 907 row turns on
    // both full screen and talking to show that neither is touched.
    const Case cases[] = {
        {"F2 down talks", 203, CNEXMainWnd::kKeyF2, false, true, {"start speak"}, false},
        {"F2 down, no talk", 203, CNEXMainWnd::kKeyF2, false, false, {}, false},
        {"F2 up ends the talk", 204, CNEXMainWnd::kKeyF2, false, true, {"stop speak"}, false},
        {"908 ends the talk", 908, 0, false, true, {"stop speak"}, false},
        {"908, no talk", 908, 0, false, false, {}, false},
        {"907 does nothing", 907, CNEXMainWnd::kKeyF2, true, true, {}, false},
        {"Esc in full screen", 203, CNEXMainWnd::kKeyEsc, true, false, {"exit full screen"}, false},
        {"Esc outside it closes", 203, CNEXMainWnd::kKeyEsc, false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show(1);
        // Set only after Show, because the page does not exist before it.
        camera->fullScreen = c.fullScreen;
        camera->canSpeak = c.canSpeak;
        CComPtr<IMVData> record = Bag();
        record->SetDWord("key", c.key);
        Send(c.message, record);
        EXPECT_EQ(camera->calls, c.calls);
        EXPECT_EQ(!Open(), c.closes);
        UiDriver::OnMain([&] {
            // This also runs for the row whose window Esc has already closed. The reset makes the
            // next Show build a new window and page, so each row starts with an empty call list.
            window->ReleaseWindowElement();
            window.reset();
        });
    }
}

TEST_F(MainWndTest, InTheCameraFullScreenTheWindowMayGrowToItsRectangle) {
    Show(1);
    CComPtr<IMVData> limits = Bag();
    Send(905, limits);
    EXPECT_TRUE(limits->Keys().empty());  // left to the framework
    // The same bag is used again; it was empty until now, so the keys found below come from the
    // second message.
    camera->fullScreen = true;
    Send(905, limits);
    const std::pair<const char*, int32_t> expected[] = {{"nMaxSizeX", 1920},      {"nMaxSizeY", 1080},
                                                        {"nMaxTrackSizeX", 1920}, {"nMaxTrackSizeY", 1080},
                                                        {"nMaxPositionX", 10},    {"nMaxPositionY", 20}};
    for (const auto& [key, value] : expected) {
        int32_t got = 0;
        EXPECT_EQ(limits->GetInt(key, &got), S_OK) << key;
        EXPECT_EQ(got, value) << key;
    }
}

TEST_F(MainWndTest, MaximisingAndMinimisingAreReportedAndGoOn) {
    Show(0);
    struct Case {
        uint16_t command;
        std::optional<uint32_t> report;
    };
    for (const Case& c : {Case{0xF030, 134239482u}, Case{0xF020, 134239481u}, Case{0xF120, std::nullopt}}) {
        SCOPED_TRACE(c.command);
        // Counted anew for each row, so that reports from Show and from earlier rows do not
        // matter.
        const size_t before = host::RecordedReports().size();
        CComPtr<IMVData> record = Bag();
        record->SetWord("wCommand", c.command);
        // Send starts its result at 0, so this checks that the window leaves no other value there.
        EXPECT_EQ(Send(930, record), 0);
        const std::vector<host::ReportRecord> reports = host::RecordedReports();
        ASSERT_EQ(reports.size(), before + (c.report ? 1 : 0));
        if (c.report)
            EXPECT_EQ(reports.back(), (host::ReportRecord{134241311, *c.report, 0, L"7007", L"", 0}));
    }
}

// The offline notice comes 10 ms after going offline, and only on the tabs that change things.
TEST_F(MainWndTest, GoingOfflineOnTheSettingsOrMembersTabIsToldLater) {
    struct Case {
        int32_t tab;
        const wchar_t* text;  // none on the other tabs
    };
    for (const Case& c :
         {Case{2, L"You are offline. Settings cannot be changed now."},
          Case{3, L"You are offline. Members cannot be changed now."}, Case{0, nullptr}, Case{1, nullptr}}) {
        SCOPED_TRACE(c.tab);
        // The rows share one window and one box script; without this a box from an earlier row
        // would be counted again.
        ui::BoxScript::Reset();
        Show(c.tab);
        UiDriver::OnMain([&] { window->OnIMStatusChange(20); });
        // The answer must be queued before the clock moves, as the box comes up while Advance runs
        // the timer. 9 ms show nothing, and 9 + 1 = 10 ms show the box.
        if (c.text) ui::BoxScript::QueueAnswer(ui::BoxScript::kOk);
        m_clock->Advance(9);
        EXPECT_TRUE(ui::BoxScript::Shown().empty());
        m_clock->Advance(1);
        const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
        ASSERT_EQ(shown.size(), c.text ? 1u : 0u);
        if (!c.text) continue;
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].title, L"Device unbound");
        EXPECT_EQ(shown[0].style, 48u);
    }
}

// The recording flag stays set after the cancel, so the second Esc asks again: two boxes in all,
// but a single notice to the subscribers, after the second. Each answer is queued before its key
// press, because the box opens during the press.
TEST_F(MainWndTest, ClosingWhileRecordingAsksAndCancelKeepsTheWindow) {
    Show(1);
    camera->recording = true;
    ui::BoxScript::QueueAnswer(ui::BoxScript::kCancel);
    ASSERT_EQ(UiDriver::PressKey(L"NEXMainWnd", CNEXMainWnd::kKeyEsc), S_OK);
    EXPECT_TRUE(Open());
    EXPECT_TRUE(heard->Heard().empty());
    ui::BoxScript::QueueAnswer(ui::BoxScript::kOk);
    ASSERT_EQ(UiDriver::PressKey(L"NEXMainWnd", CNEXMainWnd::kKeyEsc), S_OK);
    EXPECT_FALSE(Open());
    EXPECT_EQ(heard->Heard(), std::vector<std::string>{"7007"});
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L"The camera is recording. Close the window and stop recording?");
    EXPECT_EQ(shown[0].style, 49u);
}

TEST_F(MainWndTest, TheWindowOptionsAreSetAtCreation) {
    Show(0);
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> frame = UiDriver::Find(L"NEXMainWnd");
        ASSERT_TRUE(frame);
        BSTR layered = nullptr, shadow = nullptr;
        frame->GetAttribute(CNEXMainWnd::kOptionLayered, &layered);
        frame->GetAttribute(CNEXMainWnd::kOptionShadow, &shadow);
        // SysStringLen gives 0 for null as well, so an attribute that was not set passes like an
        // empty one.
        EXPECT_EQ(SysStringLen(layered), 0u);  // switched off on Windows XP only
        EXPECT_STREQ(shadow, L"1");
        SysFreeString(layered);
        SysFreeString(shadow);
    });
}

}  // namespace
}  // namespace devicewnd
