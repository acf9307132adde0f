#include "devicewnd/main_wnd.h"

#include <gtest/gtest.h>

#include <string>

#include "devicewnd/testing/close_subscriber.h"
#include "platform/host/host_context.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

using ui::testing::UiDriver;

constexpr uint64_t kDin = 7007;

class MainWndTest : public ui::testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        host::LoadStringTable(L"NEX", NEX_STRING_TABLE);
        ui::RegisterUiClasses(*context);
        plugin::SetHostContext(context);
        context->SubscribeHostEvent(IID_OF(IDeviceWndEvents), GUID_NULL, nullptr,
                                    static_cast<IDeviceWndEvents*>(heard.get()));
    }
    void TearDown() override {
        UiDriver::OnMain([this] { window.reset(); });
        plugin::SetHostContext(nullptr);
        UiTest::TearDown();
    }
    void Show(int32_t tab) {
        UiDriver::OnMain([&] {
            if (!window) window = std::make_unique<CNEXMainWnd>();
            CComPtr<IMVData> info;
            Util::Data::CreateMVData(&info);
            if (tab >= 0) info->SetInt("nTabBtnType", tab);
            window->Show(kDin, tab >= 0 ? info.get() : nullptr);
        });
    }
    std::wstring Current() {
        std::wstring tab;
        UiDriver::OnMain([&] { tab = window->GetCurrentTab(); });
        return tab;
    }
    bool Visible(const std::wstring& path) {
        bool visible = false;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> e = UiDriver::Find(path);
            visible = e && e->IsVisible();
        });
        return visible;
    }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<testing::CloseSubscriber> heard{new testing::CloseSubscriber};
    std::unique_ptr<CNEXMainWnd> window;
};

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
    EXPECT_TRUE(Visible(L"NEXMainWnd/TAB_CTRL/PageContainer/MonitorUnavailable"));
}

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

}  // namespace
}  // namespace devicewnd
