// The messages tab of a device window against the simulated back end through the plug-in, driven
// as a person would: the stored conversation page by page, time lines, new messages a second after
// they arrive, delete, the guide of an empty conversation, and the bubbles' menus and operations.
// The dump of the conversation after each step is compared with the one expected.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/bubble_content.h"
#include "devicewnd/wnd_mgr.h"
#include "devicewnd/wnd_mgr_events.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_timer.h"
#include "platform/host/ui/box_script.h"
#include "sim/device_messages.h"
#include "platform/host/host_records.h"
#include "platform/host/mv_string.h"
#include "platform/host/route_handlers.h"
#include "platform/host/mv_time.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/window_list.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "sim/device_database.h"
#include "tests/plugin_host.h"

namespace {

using ui::testing::UiDriver;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;
constexpr uint32_t kProduct = 1000004107;
constexpr uint32_t kReportGuideShown = 134239954;
const std::wstring kView = L"NEXMainWnd/NEXMsgRichEdit";

class MsgPageE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        host.login.SetAccount(kAccount, account);
        host.devices.SetAccount(kTinyId);
        host.devices.AddDevice(kDevice, {});
        db.AddProduct({kProduct, "Door camera", 2, 0, {}, {}, "", {}});
        db.AddDevice({kDevice, kProduct, "SN-7", "Door", "", 10});
        db.List(kTinyId, {kDevice, sim::kSimAdmin, ""});
        host.Start();
        for (int i = 0; i < 20; ++i) host.Settle();
        tests::PluginHost::OnMain([] {
            CComPtr<IDeviceListProvider> list;
            ASSERT_TRUE(plugin::GetDeviceListService(list) && list);
            list->Refresh();
        });
        // An hour into the test clock's day, so that the minutes before are today too.
        now = static_cast<uint32_t>(CMVTime::GetTickCount().GetTime()) + 3600;
    }
    // A text of the device stored at `time`, as the receiver stores what arrives.
    void Store(const std::wstring& text, uint32_t time, uint32_t rand = 0) {
        tests::PluginHost::OnMain([&] {
            devicewnd::TextMessageContent msg(kDevice);
            msg.dwTime = time;
            if (rand) msg.dwRand = rand;
            msg.strRawMsg = text;
            CComPtr<IMVData> bag;
            ASSERT_TRUE(msg.ToMsgData(bag));
            devicewnd::SaveDeviceMsg(bag);
        });
    }
    // A text the device sends, through the back end; the receiver stores it, and the host tells the
    // device's routes of the new message as its notification service does.
    void Send(const std::string& text, uint32_t time) {
        sim::SendDeviceMessage(host.devices, kDevice, sim::kTextMsgProperty, sim::TextMessageBody(time, text));
        Settle();
        tests::PluginHost::OnMain([&] {
            CComPtr<IMVData> notice, behavior, msg;
            Util::Data::CreateMVData(&notice);
            Util::Data::CreateMVData(&behavior);
            Util::Data::CreateMVData(&msg);
            notice->SetStr("subtype", L"msg");
            notice->SetStr("key", std::to_wstring(kDevice).c_str());
            notice->SetData("iMsgData", msg);
            CMVBSTR route(L"device");
            for (const CComPtr<IUnknown>& unknown : host::CollectRouteHandlers(host.host->Context(), L"device")) {
                CComPtr<INewMsgBehaviorEvent> sink;
                if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sink->OnNewMsgBehavior(route, notice, behavior);
            }
        });
    }
    // A bubble operation as the bubble of the message (time, rand) raises it.
    void Operate(uint32_t time, uint32_t rand, uint32_t operation) {
        tests::PluginHost::OnMain([&] {
            CComPtr<IMVData> msg;
            Util::Data::CreateMVData(&msg);
            msg->SetDWord(devicewnd::kKeyTime, time);
            msg->SetDWord(devicewnd::kKeyRand, rand);
            std::vector<CComPtr<devicewnd::IBubbleOperateSink>> sinks;
            plugin::CollectEventSubscribers(sinks, nullptr, L"OnOperateBubbleMsg");
            for (const auto& sink : sinks) sink->OnOperateBubbleMsg(kDevice, msg, operation);
        });
    }
    // The names of the shown bubble menu's items, in order.
    static std::vector<std::string> MenuItems() {
        std::vector<std::string> items;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> menu = UiDriver::Find(L"menu");
            for (uint32_t i = 0; menu && i < menu->GetChildCount(); ++i) {
                CComPtr<IRDElement> item;
                CMVBSTR name;
                menu->GetChildAt(i, &item);
                item->GetName(&name);
                items.push_back(Util::Convert::Utf8FromWS(name.str()));
            }
        });
        return items;
    }
    void Open() {
        tests::PluginHost::OnMain([&] {
            CComPtr<INEXWndMgr> mgr;
            ASSERT_TRUE(plugin::GetWndMgr(mgr) && mgr);
            CComPtr<IMVData> info;
            Util::Data::CreateMVData(&info);
            info->SetDWord("nTabBtnType", 0);
            EXPECT_EQ(mgr->OpenWindow(kDevice, info, 0), S_OK);
        });
        Settle();
    }
    void Settle() {
        for (int i = 0; i < 5; ++i) host.Settle();
    }
    // The conversation as a person reads it, one line per item from the top.
    static std::vector<std::string> Conversation() {
        std::vector<std::string> lines;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> view = UiDriver::Find(kView);
            if (!view) return;
            for (uint32_t i = 0; i < view->GetChildCount(); ++i) {
                CComPtr<IRDElement> item;
                view->GetChildAt(i, &item);
                CComPtr<IRDElement> part;
                CMVBSTR text;
                if (SUCCEEDED(item->FindChild(L"ERRORINFO", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    lines.push_back("time " + Util::Convert::Utf8FromWS(text.str()));
                } else if (SUCCEEDED(item->FindChild(L"HistoryLink", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    lines.push_back("link " + Util::Convert::Utf8FromWS(text.str()));
                } else if (SUCCEEDED(item->FindChild(L"Text", IID_OF(IRDElement), part.ppv())) && part) {
                    part->GetText(&text);
                    CComPtr<IRDElement> error;
                    item->FindChild(L"ErrorIcon", IID_OF(IRDElement), error.ppv());
                    lines.push_back("text " + Util::Convert::Utf8FromWS(text.str()) +
                                    (error && error->IsVisible() ? " (error)" : ""));
                } else {
                    lines.push_back("other");
                }
            }
        });
        return lines;
    }
    static std::string Clock(uint32_t time) {
        SYSTEMTIME at{};
        CMVTime(time).GetAsSystemTime(at);
        char text[16];
        std::snprintf(text, sizeof text, "time %02u:%02u:%02u", at.wHour, at.wMinute, at.wSecond);
        return text;
    }
    static size_t GuideReports() {
        size_t count = 0;
        for (const host::ReportRecord& r : host::RecordedReports()) count += r.dwOperation == kReportGuideShown;
        return count;
    }
    static bool Shown(const std::wstring& path) {
        bool shown = false;
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> e = UiDriver::Find(path);
            shown = e && e->IsVisible();
        });
        return shown;
    }

    tests::PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    UiDriver driver;
    uint32_t now = 0;
};

TEST_F(MsgPageE2ETest, FourStoredMessagesShowTheNewestThreeAndALinkThatShowsTheFourth) {
    for (uint32_t i = 1; i <= 4; ++i) Store(L"m" + std::to_wstring(i), now + i * 10);
    Open();
    EXPECT_EQ(Conversation(), (std::vector<std::string>{"link Show older messages", Clock(now + 20), "text m2",
                                                        "text m3", "text m4"}));
    ASSERT_EQ(UiDriver::Click(kView + L"/HistoryLink"), S_OK);
    Settle();
    EXPECT_EQ(Conversation(),
              (std::vector<std::string>{Clock(now + 10), "text m1", Clock(now + 20), "text m2", "text m3", "text m4"}));
}

class MsgPageTimeLineE2ETest : public MsgPageE2ETest, public ::testing::WithParamInterface<int> {};

TEST_P(MsgPageTimeLineE2ETest, MessagesMoreThanAMinuteApartGetATimeLineBetweenThem) {
    struct Case {
        uint32_t gap;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {61, {Clock(now + 10), "text a", Clock(now + 71), "text b"}},
        {60, {Clock(now + 10), "text a", "text b"}},
    };
    const Case& c = cases[GetParam()];
    Store(L"a", now + 10);
    Store(L"b", now + 10 + c.gap);
    Open();
    EXPECT_EQ(Conversation(), c.expected) << "gap " << c.gap;
}
INSTANTIATE_TEST_SUITE_P(Gaps, MsgPageTimeLineE2ETest, ::testing::Values(0, 1));

TEST_F(MsgPageE2ETest, MessagesWithinOneSecondAreFetchedOnceAndNoneTwice) {
    Store(L"old", now - 5);
    Open();
    const size_t timers = MVTimer::ArmedCount();
    Send("first", now);
    EXPECT_EQ(MVTimer::ArmedCount(), timers + 1);
    Send("second", now);
    EXPECT_EQ(MVTimer::ArmedCount(), timers + 1);  // one fetch for both
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now - 5), "text old"}));
    host.clock->Advance(1000);
    Settle();
    EXPECT_EQ(Conversation(),
              (std::vector<std::string>{Clock(now - 5), "text old", Clock(now), "text first", "text second"}));
    // A later fetch starts at the last message shown: that one comes again and is not shown again.
    Send("third", now + 90);
    host.clock->Advance(1000);
    Settle();
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now - 5), "text old", Clock(now), "text first",
                                                        "text second", Clock(now + 90), "text third"}));
}

TEST_F(MsgPageE2ETest, TheEmptyConversationShowsItsGuideAndDeletingTheOnlyMessageShowsItAgain) {
    Open();
    EXPECT_TRUE(Conversation().empty());
    EXPECT_TRUE(Shown(L"NEXMainWnd/GuideFrame"));
    EXPECT_FALSE(Shown(kView));
    EXPECT_EQ(GuideReports(), 1u);

    Send("hello", now);
    host.clock->Advance(1000);
    Settle();
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "text hello"}));
    EXPECT_FALSE(Shown(L"NEXMainWnd/GuideFrame"));

    ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground", 4, 4), S_OK);
    ASSERT_EQ(UiDriver::ChooseMenuItem(L"menu", L"Delete"), S_OK);
    EXPECT_TRUE(Conversation().empty());  // the time line went with its message
    EXPECT_TRUE(Shown(L"NEXMainWnd/GuideFrame"));
    EXPECT_EQ(GuideReports(), 2u);
    // And the stored message is gone: a window opened afresh finds nothing.
    ASSERT_EQ(UiDriver::Close(L"NEXMainWnd"), S_OK);
    Settle();
    Open();
    EXPECT_TRUE(Conversation().empty());
}

TEST_F(MsgPageE2ETest, BubblesSitBySenderAndOfferTheirKindsMenu) {
    Store(L"from the device", now + 1, 11);
    tests::PluginHost::OnMain([&] {
        devicewnd::TextMessageContent own(kDevice);
        own.dwTime = now + 2;
        own.dwSendFlag = 1;
        own.strRawMsg = L"from me";
        CComPtr<IMVData> bag;
        ASSERT_TRUE(own.ToMsgData(bag));
        devicewnd::SaveDeviceMsg(bag);
    });
    Open();
    const std::string dump = UiDriver::Dump(kView);
    const size_t left = dump.find("container \"IDC_NEX_MSGBUBBLE\"");
    const size_t right = dump.find("container \"IDC_NEX_MSGBUBBLE_RIGHT\"");
    ASSERT_NE(left, std::string::npos) << dump;
    ASSERT_NE(right, std::string::npos) << dump;
    EXPECT_LT(left, dump.find("from the device"));
    EXPECT_LT(right, dump.find("from me"));
    EXPECT_LT(dump.find("from the device"), right);

    ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground"), S_OK);
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"Copy", "Collect", "Save as...", "-", "Delete"}));
    // A second bubble's menu closes the first one before it opens.
    ASSERT_EQ(UiDriver::RightClick(kView + L"/IDC_NEX_MSGBUBBLE_RIGHT/BubbleBackground"), S_OK);
    size_t menus = 0;
    tests::PluginHost::OnMain([&] {
        for (const CComPtr<ui::Element>& window : ui::OpenWindows()) menus += window->Name() == L"menu";
    });
    EXPECT_EQ(menus, 1u);
}

TEST_F(MsgPageE2ETest, ACancelWithoutADownloadOnlyShowsTheErrorIcon) {
    Store(L"plain", now, 21);
    Open();
    Operate(now, 21, devicewnd::OperateMsgType_Cancel);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "text plain (error)"}));
    Operate(now, 21, devicewnd::OperateMsgType_Download);  // a retry hides it again
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "text plain"}));
}

TEST_F(MsgPageE2ETest, TheTextMenuCollectsAndSavesTheMessagesText) {
    Store(L"keep this", now, 31);
    Open();
    ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground"), S_OK);
    ASSERT_EQ(UiDriver::ChooseMenuItem(L"menu", L"Collect"), S_OK);
    // The centre of the conversation view, where the collection starts from.
    EXPECT_EQ(host.host->Collection()->Heard(), (std::vector<std::string>{"text keep this at 360,242"}));

    vx::testing::ScopedTempDir dir{"nex_msg_page_save"};
    const std::string file = dir.Path() + "/saved.txt";
    ui::BoxScript::QueueChoice({Util::Convert::Utf8ToWS(file)});
    ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground"), S_OK);
    ASSERT_EQ(UiDriver::ChooseMenuItem(L"menu", L"Save as..."), S_OK);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep this");
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, L"message.txt");

    ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground"), S_OK);
    ASSERT_EQ(UiDriver::ChooseMenuItem(L"menu", L"Copy"), S_OK);  // handled: nothing else happens
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "text keep this"}));
}

}  // namespace
