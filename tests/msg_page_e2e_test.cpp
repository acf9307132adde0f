// The messages tab of a device window against the simulated back end through the plug-in, driven
// as a person would: the stored conversation page by page, time lines, new messages a second after
// they arrive, delete, the guide of an empty conversation, and the bubbles' menus and operations.
// The conversation as read after each step is compared with the one expected.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devicewnd/device_msg_service.h"
#include "devicewnd/print_task.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_timer.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/window_list.h"
#include "plugin/host_context.h"
#include "tests/msg_page_fixture.h"

namespace {

using namespace tests;
using MsgPageE2ETest = MsgPageFixture;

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

// New messages at the bottom are measured against the last time line there, not against the
// message before them: the first one after the history gets its own line.
TEST_P(MsgPageTimeLineE2ETest, ANewMessageMoreThanAMinuteAfterTheLastBottomLineGetsItsOwn) {
    struct Case {
        uint32_t gap;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {61, {Clock(now - 5), "text old", Clock(now), "text a", Clock(now + 61), "text b"}},
        {60, {Clock(now - 5), "text old", Clock(now), "text a", "text b"}},
    };
    const Case& c = cases[GetParam()];
    Store(L"old", now - 5);
    Open();
    for (const auto& [text, time] : {std::pair{"a", now}, std::pair{"b", now + c.gap}}) {
        Send(text, time);
        host.clock->Advance(1000);
        Settle();
    }
    EXPECT_EQ(Conversation(), c.expected) << "gap " << c.gap;
}

TEST_F(MsgPageE2ETest, MessagesWithinOneSecondAreFetchedOnceAndNoneTwice) {
    Store(L"old", now - 5);
    Open();
    const size_t timers = MVTimer::ArmedCount();
    Send("first", now);
    const size_t afterFirst = MVTimer::ArmedCount();  // the fetch, and the notices' own batch timer
    EXPECT_GT(afterFirst, timers);
    Send("second", now + 1);
    EXPECT_EQ(MVTimer::ArmedCount(), afterFirst);  // one fetch for both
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

TEST_F(MsgPageE2ETest, AMessageOfTheSecondLastShownThatSortsBeforeItIsStillFetched) {
    Open();
    Send("first", now);
    host.clock->Advance(1000);
    Settle();
    // Stored in the same second with a random number below the shown one's.
    Store(L"same second", now, 1);
    Send("later", now + 1);
    host.clock->Advance(1000);
    Settle();
    std::vector<std::string> texts;
    for (const std::string& item : Conversation())
        if (item.rfind("text ", 0) == 0) texts.push_back(item);
    EXPECT_EQ(texts, (std::vector<std::string>{"text first", "text same second", "text later"}));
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

// The print task manager tells of a job's progress by the send message's history id; the page finds
// its bubble by its own id form and shows the transfer.
TEST_F(MsgPageE2ETest, APrintUpdateShowsTheTransferringTextAndItsProgress) {
    devicewnd::PrintTask task;
    task.strFileName = L"report.pdf";
    task.strFilePath = L"/tmp/report.pdf";
    task.u64FileSize = 1536;
    task.u64SessionID = 77;
    tests::PluginHost::OnMain([&] {
        CComPtr<INEXDeviceMsgService> messages;
        ASSERT_TRUE(plugin::GetDeviceMsgService(messages) && messages);
        EXPECT_EQ(messages->AddPrintMsg(kDevice, &task, 1), S_OK);
    });
    Open();
    Settle();
    const auto part = [](const wchar_t* name, const wchar_t* attribute) {
        std::wstring value = L"<none>";
        UiDriver::OnMain([&] {
            CComPtr<IRDElement> view = UiDriver::Find(kView);
            for (uint32_t i = 0; view && i < view->GetChildCount(); ++i) {
                CComPtr<IRDElement> item, e;
                view->GetChildAt(i, &item);
                CMVBSTR text;
                if (FAILED(item->FindChild(name, IID_OF(IRDElement), e.ppv())) || !e) continue;
                e->GetAttribute(attribute, &text);
                value = text.str();
            }
        });
        return Util::Convert::Utf8FromWS(value);
    };
    const uint64_t historyId = (static_cast<uint64_t>(task.dwSendRand) << 32) | task.dwSendTime;
    tests::PluginHost::OnMain([&] {
        CComPtr<INEXDeviceMsgService> messages;
        ASSERT_TRUE(plugin::GetDeviceMsgService(messages) && messages);
        messages->OnUpdatePrintMsg(kDevice, historyId, 3, 40);
    });
    Settle();
    EXPECT_EQ(part(L"FileTransStatus", L"text"), "Sending...");
    EXPECT_EQ(part(L"transferProgress", L"visible"), "1");
    EXPECT_EQ(part(L"transferProgress", L"progress"), "40");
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

TEST_F(MsgPageE2ETest, TwoOpenConversationsEachMakeOnlyTheirOwnItems) {
    Store(L"door", now, 41);
    Store(L"garden", now, 42, kOtherDevice);
    Open();
    OpenMessagesTab(host, kOtherDevice);
    std::vector<std::string> views;
    tests::PluginHost::OnMain([&] {
        for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
            CComPtr<IRDElement> view;
            if (FAILED(window->FindChild(L"NEXMsgRichEdit", IID_OF(IRDElement), view.ppv())) || !view) continue;
            std::string items;
            for (uint32_t i = 0; i < view->GetChildCount(); ++i) {
                CComPtr<IRDElement> item;
                view->GetChildAt(i, &item);
                items += std::to_string(item->GetChildCount()) + " ";  // the elements made for the item
            }
            views.push_back(items);
        }
    });
    EXPECT_EQ(views, (std::vector<std::string>{"1 1 ", "1 1 "}));
}

}  // namespace

