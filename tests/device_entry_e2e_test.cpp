// A device's entries in the host, end to end: the plug-in started from the host's class table
// against the simulated back end, its contact list attached to the host's. A message goes to the
// system notification service, along the route "device" (window manager, contact list, message
// notification), into the tray, the sound, the device's conversation and its recent-session entry;
// a tray click opens the device's window. The contact entry's menu and the recent-session entry's
// menu hold the commands of the device's kind and rename it in the back end. Time is the manual
// clock; the person is the UI test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicewnd/device_msg_service.h"
#include "devicewnd/msg_notify.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/host_identity.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/window_list.h"
#include "plugin/contact_list_ext_mgr.h"
#include "plugin/device_list_provider.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"
#include "plugin/wnd_mgr_interface.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "sim/device_database.h"
#include "sim/device_messages.h"
#include "tests/plugin_host.h"

namespace {

using Notify = devicewnd::CNEXMsgNotify;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint32_t kCameraPid = 1000000202;
constexpr uint32_t kStoragePid = 1000000909;
constexpr uint64_t kCamera = 9100000001ULL;
constexpr uint64_t kStorage = 9100000002ULL;
constexpr uint64_t kInvited = 9100000003ULL;  // a camera the account may bind
// Notices, tray entries and recent sessions are all keyed by the device number as decimal text, so
// this one string finds the camera in each of them.
const std::wstring kCameraKey = std::to_wstring(kCamera);
// The input dialog's answers.
constexpr int32_t kDialogOk = 0;
constexpr int32_t kDialogCancel = 1;

// The fixture runs the plug-in inside a simulated host. Test code runs outside "Main", so whatever
// touches the plug-in's or the host's UI objects goes through OnMain, and results are carried out
// in local variables. After an action the test settles the tasks, then looks at the host's side
// (notices, tray, sound, sessions, windows, reports) or at the database for the back end's side.
class DeviceEntryE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        // The account, products, devices and listings are in place before the host starts, so that
        // the first fetch after the start finds them.
        host.AddAccount(kAccount, kTinyId);
        db.SetPushSink(host.HostPushSink());
        db.AddProduct({kCameraPid, "Camera", 2});
        db.AddProduct({kStoragePid, "Storage", 9});
        db.AddDevice({kCamera, kCameraPid, "CAM-1", "", "", 10});
        db.AddDevice({kStorage, kStoragePid, "NAS-1", "", "", 10});
        db.AddDevice({kInvited, kCameraPid, "CAM-2", "", "", 10});
        db.List(kTinyId, {kCamera, sim::kSimAdmin, "Door"});
        db.List(kTinyId, {kStorage, sim::kSimAdmin, "Files"});
        db.List(kTinyId, {kInvited, sim::kSimInvited, ""});
        // Only these two can send messages. The invited camera exists in the database alone, for
        // the bind test.
        for (uint64_t din : {kCamera, kStorage}) host.devices.AddDevice(din, {});
        host.OnMain([&] { list = std::make_unique<host::HostContactList>(host.host->Context()); });
        host.Start();
        // An answer can start the next request, as when the status and product queries follow the
        // list, so one round is not enough. Twenty is a fixed number of rounds, not a check that
        // everything has gone quiet.
        for (int i = 0; i < 20; ++i) host.Settle();
        // The list can be attached only now, because it takes the plug-in's own contact list
        // object, which is there after the start. A failed assertion inside the lambda leaves only
        // the lambda; SetUp goes on.
        host.OnMain(
            [&] { ASSERT_TRUE(list->Attach(host.objects->Object(plugin::CNEXContactListExtMgr::kClsid))); });
        host.Settle();
        // The script of dialog answers and the record of shown boxes are static. Without the
        // reset, one test's leftovers would answer or be counted in the next.
        ui::BoxScript::Reset();
    }
    void TearDown() override {
        // The list lets go of the plug-in's object before the plug-in stops, and is destroyed on
        // "Main", where it was created.
        host.OnMain([&] { list->Detach(); });
        host.objects->Stop();
        host.OnMain([&] { list.reset(); });
        // The host's link may still carry a request to the back end's services, which go before the host.
        host.faults.TakeDown();
    }
    // Sends a voice message from the device and lets it run through to the notice. The added
    // counter gives each message a later time than the one before, even when the manual clock has
    // not moved between two calls.
    void Voice(uint64_t din) {
        sim::SendDeviceMessage(host.devices, din, sim::kVoiceMsgProperty,
                               sim::VoiceMessageBody(Now() + m_dwSent++, 2, {sim::DeviceMedia::kUrl, "http://v", ""}));
        for (int i = 0; i < 20; ++i) host.Settle();
    }
    static uint32_t Now() { return static_cast<uint32_t>(Util::Time::GetRegulatedTime()); }
    // The reports of the message kinds and the tray clicks so far, as "operation din text".
    static std::vector<std::string> Reports() {
        std::vector<std::string> lines;
        for (const host::ReportRecord& r : host::RecordedReports()) {
            const uint32_t ours[] = {Notify::kVoiceReport, Notify::kPictureReport, Notify::kStructReport,
                                     Notify::kTextReport, Notify::kWelcomeClickReport, Notify::kNoticeClickReport};
            if (std::find(std::begin(ours), std::end(ours), r.dwOperation) == std::end(ours)) continue;
            lines.push_back(std::to_string(r.dwOperation) + " " + Util::Convert::Utf8FromWS(r.strDin) + " \"" +
                            Util::Convert::Utf8FromWS(r.strExtra) + "\"");
        }
        return lines;
    }
    std::vector<std::wstring> ShownKeys() const {
        std::vector<std::wstring> keys;
        for (const auto& shown : host.host->Notifications()->ShownNotices()) keys.push_back(shown.route + L" " + shown.key);
        return keys;
    }
    // The device windows' dumps.
    static std::vector<std::string> Windows() {
        std::vector<std::string> dumps;
        tests::PluginHost::OnMain([&] {
            // Windows of other kinds can be open as well, so only those named as the device window
            // are dumped.
            for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
                if (window->Name() == L"NEXMainWnd") dumps.push_back(ui::DumpElement(window->AsElement()));
            }
        });
        return dumps;
    }
    // The selected tab of the device window.
    static std::wstring SelectedTab() {
        std::wstring name;
        tests::PluginHost::OnMain([&] {
            for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
                CComPtr<IRDTabControl> tabs;
                CComPtr<IRDElement> tab;
                CMVBSTR text;
                if (window->Name() == L"NEXMainWnd" &&
                    SUCCEEDED(window->AsElement()->FindChild(L"TAB_CTRL", IID_OF(IRDTabControl), tabs.ppv())) &&
                    SUCCEEDED(tabs->GetSelectedTab(&tab)) && tab && SUCCEEDED(tab->GetName(&text)))
                    name = text.str();
            }
        });
        return name;
    }
    uint32_t Unread(uint64_t din) {
        uint32_t count = 0;
        host.OnMain([&] { count = plugin::GetDeviceUnreadCount(din); });
        return count;
    }

    // The contact list addresses its entries by this 32-bit number, the tests by the device
    // number. 0 means that the contact list has no item for the device.
    uint32_t Uin(uint64_t din) {
        uint32_t uin = 0;
        host.OnMain([&] {
            plugin::DeviceItemPtr item;
            if (plugin::GetDeviceItem(din, item)) uin = item->m_dwUin;
        });
        return uin;
    }
    // The names of the shown popup's items, in order.
    static std::vector<std::wstring> MenuItems() {
        std::vector<std::wstring> names;
        tests::PluginHost::OnMain([&] {
            CComPtr<IRDElement> menu = ui::testing::UiDriver::Find(L"menu");
            CComPtr<IRDElement> item;
            // The item is released at the end of each round, so that the pointer is empty again
            // when its address is passed to GetChildAt.
            for (uint32_t i = 0; menu && i < menu->GetChildCount(); ++i, item.Release()) {
                CMVBSTR name;
                if (SUCCEEDED(menu->GetChildAt(i, &item)) && item && SUCCEEDED(item->GetName(&name)))
                    names.push_back(name.str());
            }
        });
        return names;
    }
    // Leaves the popup open. The test then reads it with MenuItems or picks from it with Choose.
    void ShowContactMenu(uint64_t din) {
        host.OnMain([&] {
            bool handled = false;
            EXPECT_EQ(list->ShowMenu(Uin(din), &handled), S_OK);
            EXPECT_TRUE(handled);
        });
    }
    // The person picks `item` of the shown popup, then the back end's answers come in.
    void Choose(const std::wstring& item) {
        EXPECT_EQ(driver.ChooseMenuItem(L"menu", item), S_OK);
        for (int i = 0; i < 20; ++i) host.Settle();
    }
    std::string ContactDump() {
        std::string dump;
        host.OnMain([&] { dump = list->Dump(); });
        return dump;
    }
    // Reads the name from the back end's database, not from the client, so a rename that only
    // changed the local copy would be noticed. An unlisted device and one without a remark both
    // give an empty string.
    std::string Remark(uint64_t din) const {
        for (const sim::SimListing& listing : db.Listings(kTinyId)) {
            if (listing.u64Din == din) return listing.strRemark;
        }
        return {};
    }

    tests::PluginHost host{kAccount};
    // Built over the host's back end, so it has to stay declared after `host`: members are
    // destroyed in reverse order, and the database goes first.
    sim::DeviceDatabase db{host.backend};
    std::unique_ptr<host::HostContactList> list;
    ui::testing::UiDriver driver;
    uint32_t m_dwSent = 0;
};

TEST_F(DeviceEntryE2ETest, VoiceMessagesAreNoticedTrayedAndSoundedAndReportedTogether) {
    Voice(kCamera);
    EXPECT_EQ(ShownKeys(), std::vector<std::wstring>{L"device " + kCameraKey});
    EXPECT_EQ(host.host->Notifications()->ShownNotices()[0].preview, L"[Voice message]");
    const std::vector<host::TrayNotices::Notice> tray = host.host->Tray()->Notices();
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].key, kCameraKey);
    EXPECT_FALSE(tray[0].icon.empty());
    EXPECT_EQ(host.host->Sound()->Played(), std::vector<uint32_t>{2});
    EXPECT_EQ(Unread(kCamera), 1u);

    // One second passes before each further message. Those four seconds are what makes the check
    // of the report's delay below meaningful.
    for (int i = 0; i < 4; ++i) {
        host.clock->Advance(1000);
        Voice(kCamera);
    }
    // The parentheses matter: this is five elements of value 2, while braces would make a list of
    // 5 and 2.
    EXPECT_EQ(host.host->Sound()->Played(), std::vector<uint32_t>(5, 2));  // once per message
    // The delay runs from the last message, not the first. If it were counted from the first, four
    // seconds earlier, the report would be out by now.
    host.clock->Advance(Notify::kStatisticDelayMs - 1);
    EXPECT_TRUE(Reports().empty());
    host.clock->Advance(1);
    // Five messages make one report, with their number as its text, instead of five reports.
    EXPECT_EQ(Reports(), std::vector<std::string>{"134239491 " + std::to_string(kCamera) + " \"5\""});

    // One recent-session entry, with the newest message and the conversation's count.
    const std::string sessions = host.host->Sessions()->Dump();
    const std::string entry = "SmartDeviceMainType/SmartDeviceSubType/" + std::to_string(kCamera);
    // The first and the last place where the type occurs are the same, so there is just one entry.
    // That it is there at all is checked next.
    ASSERT_EQ(sessions.find("SmartDeviceMainType/"), sessions.rfind("SmartDeviceMainType/")) << sessions;
    EXPECT_EQ(sessions.find(entry), 0u) << sessions;
    EXPECT_NE(sessions.find("bsContent: str \"[Voice message]\""), std::string::npos) << sessions;
    EXPECT_NE(sessions.find("dwUnReadCount: dword 5"), std::string::npos) << sessions;
    EXPECT_NE(sessions.find("bsTitle: str \"Door\""), std::string::npos) << sessions;
}

TEST_F(DeviceEntryE2ETest, TheRecentSessionEntryLeavesWithTheDevice) {
    EXPECT_EQ(host.host->Sessions()->Dump(), "");  // no device has a conversation yet
    Voice(kCamera);
    // The space at the end closes the key, so that a longer number starting with the same digits
    // would not match.
    const std::string entry = "SmartDeviceMainType/SmartDeviceSubType/" + std::to_string(kCamera) + " ";
    EXPECT_EQ(host.host->Sessions()->Dump().rfind(entry, 0), 0u) << host.host->Sessions()->Dump();
    CComPtr<INEXEngine> engine;
    host.OnMain([&] {
        ASSERT_TRUE(plugin::GetNEXEngine(engine) && engine);
        // S_OK only says that the request was started. The entry goes when the back end's answer
        // has come in, hence the rounds below.
        EXPECT_EQ(engine->UnBindDevice(kCamera), S_OK);
    });
    for (int i = 0; i < 20; ++i) host.Settle();
    EXPECT_EQ(host.host->Sessions()->Dump(), "");
}

TEST_F(DeviceEntryE2ETest, WithTheWindowOpenTheNoticeGoesOnWithoutTrayOrSound) {
    // The window has to be open before the message comes, because tray and sound are decided when
    // the notice arrives. The notification service itself still shows the notice.
    host.OnMain([&] {
        CComPtr<INEXWndMgr> windows;
        ASSERT_TRUE(plugin::GetWndMgr(windows) && windows);
        windows->OpenWindow(kCamera, nullptr, 0);
    });
    Voice(kCamera);
    EXPECT_EQ(ShownKeys(), std::vector<std::wstring>{L"device " + kCameraKey});
    EXPECT_TRUE(host.host->Tray()->Notices().empty());
    EXPECT_TRUE(host.host->Sound()->Played().empty());
}

TEST_F(DeviceEntryE2ETest, AFileMessageIsNoticedButNotCounted) {
    host.OnMain([&] {
        CComPtr<INEXDeviceMsgService> messages;
        ASSERT_TRUE(plugin::GetDeviceMsgService(messages) && messages);
        devicewnd::PrintTask task;
        task.strFileName = L"report.pdf";
        // For a file message the preview is the file name, where a voice message shows a fixed
        // text.
        EXPECT_EQ(messages->AddPrintMsg(kCamera, &task, 2), S_OK);
    });
    host.Settle();
    EXPECT_EQ(ShownKeys(), std::vector<std::wstring>{L"device " + kCameraKey});
    EXPECT_EQ(host.host->Notifications()->ShownNotices()[0].preview, L"report.pdf");
    // The full delay passes, so an empty list here means that the message was never counted, not
    // that its report is still to come.
    host.clock->Advance(Notify::kStatisticDelayMs);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DeviceEntryE2ETest, AStorageDevicesMessageWaitsForControlBit155) {
    // With the bit off, the storage device's message causes neither a notice nor, after the full
    // delay, a report.
    Voice(kStorage);
    host.clock->Advance(Notify::kStatisticDelayMs);
    EXPECT_TRUE(ShownKeys().empty());
    EXPECT_TRUE(Reports().empty());
    // The bit is changed on the host's side, so the tasks have to run before the next message for
    // the plug-in to work with the new value.
    host.OnMain([&] { list->SetControlBit(155, true); });
    host.Settle();
    Voice(kStorage);
    EXPECT_EQ(ShownKeys(), std::vector<std::wstring>{L"device " + std::to_wstring(kStorage)});
}

TEST_F(DeviceEntryE2ETest, AClickOnTheTrayNoticeOpensTheMessagesTabAndReadsTheConversation) {
    Voice(kCamera);
    Voice(kCamera);
    std::optional<host::TrayNotices::MessageBox> box;
    // Two messages from one device share one tray notice. The box shows the newest preview, the
    // remark "Door" as the name, and a count of 2.
    tests::PluginHost::OnMain([&] { box = host.host->Tray()->ShowMessageBox(L"device", L"msg", kCameraKey); });
    ASSERT_TRUE(box);
    EXPECT_EQ(box->content, L"[Voice message]");
    EXPECT_EQ(box->showName, L"Door");
    EXPECT_EQ(box->count, 2u);
    EXPECT_FALSE(box->headFile.empty());

    tests::PluginHost::OnMain([&] { EXPECT_EQ(host.host->Tray()->Click(L"device", L"msg", kCameraKey), S_OK); });
    host.Settle();
    const std::vector<std::string> windows = Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(SelectedTab(), L"TabBtn_MSG");
    EXPECT_EQ(Unread(kCamera), 0u);
    EXPECT_TRUE(host.host->Tray()->Notices().empty());
    // Only the click is reported. The clock has not moved since the two voice messages, so the
    // delay before their count is sent has not passed.
    EXPECT_EQ(Reports(), std::vector<std::string>{"134239704 " + std::to_string(kCamera) + " \"\""});
    // Reading the conversation sets the entry's count to 0 but does not remove the entry.
    EXPECT_NE(host.host->Sessions()->Dump().find("dwUnReadCount: dword 0"), std::string::npos)
        << host.host->Sessions()->Dump();
}

TEST_F(DeviceEntryE2ETest, OnlyASuccessfulBindIsWelcomed) {
    CComPtr<INEXEngine> engine;
    host.OnMain([&] { ASSERT_TRUE(plugin::GetNEXEngine(engine) && engine); });
    db.Refuse("KelpSvc_device.0x632", sim::kSimBadBindToken);
    // The call succeeds even though the bind will be refused: the refusal arrives later as the
    // back end's answer, and it must not lead to a welcome.
    host.OnMain([&] { EXPECT_EQ(engine->BindDevice(kInvited), S_OK); });
    for (int i = 0; i < 20; ++i) host.Settle();
    EXPECT_TRUE(ShownKeys().empty());

    // A result of 0 lifts the refusal, so the same call now goes through.
    db.Refuse("KelpSvc_device.0x632", 0);
    host.OnMain([&] { EXPECT_EQ(engine->BindDevice(kInvited), S_OK); });
    for (int i = 0; i < 20; ++i) host.Settle();
    const auto shown = host.host->Notifications()->ShownNotices();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].key, std::to_wstring(kInvited));
    EXPECT_EQ(shown[0].preview, L"Your camera is ready. Its messages will show here.");
    // Clicked alone, the welcome counts as such; nothing was counted for it before.
    tests::PluginHost::OnMain(
        [&] { EXPECT_EQ(host.host->Tray()->Click(L"device", L"msg", std::to_wstring(kInvited)), S_OK); });
    // The welcome has a report operation of its own, different from that of a click on a message
    // notice. It is recorded by the click itself, before any further tasks are run.
    EXPECT_EQ(Reports(), std::vector<std::string>{"134239952 " + std::to_string(kInvited) + " \"\""});
}

TEST_F(DeviceEntryE2ETest, TheContactEntrysMenuHoldsItsKindsCommandsAndRenamesInTheBackEnd) {
    ShowContactMenu(kCamera);
    EXPECT_EQ(MenuItems(), (std::vector<std::wstring>{L"IDS_NEX_CONTACTLIST_OPENMSG", L"IDS_NEX_CONTACTLIST_OPENMONITOR",
                                                      L"IDS_NEX_CHANGEREMARK"}));
    // Cancelled: nothing goes to the back end.
    ui::BoxScript::QueueAnswer(kDialogCancel);
    Choose(L"IDS_NEX_CHANGEREMARK");
    const std::vector<std::string> commands = db.Commands();
    // The rename command was chosen and its dialog shown, but cancelling has to stop it before the
    // request is sent.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "KelpSvc_device.0x61d"), 0);
    // Refused by the back end: the entry keeps the old name.
    db.Refuse("KelpSvc_device.0x61d", sim::kSimNotListed);
    ShowContactMenu(kCamera);
    // A rename needs two things queued: the text to type and the button to press. Each dialog uses
    // up its own, so the cancelled one above must have consumed its answer for this one to work.
    ui::BoxScript::QueueInputText(L"Gate");
    ui::BoxScript::QueueAnswer(kDialogOk);
    Choose(L"IDS_NEX_CHANGEREMARK");
    EXPECT_EQ(Remark(kCamera), "Door");
    EXPECT_NE(ContactDump().find("\"Door\""), std::string::npos) << ContactDump();
    // Taken: the back end and the entry show the new name, as typed.
    db.Refuse("KelpSvc_device.0x61d", 0);
    ShowContactMenu(kCamera);
    ui::BoxScript::QueueInputText(L"Front door");
    ui::BoxScript::QueueAnswer(kDialogOk);
    Choose(L"IDS_NEX_CHANGEREMARK");
    EXPECT_EQ(Remark(kCamera), "Front door");
    EXPECT_NE(ContactDump().find("\"Front door\""), std::string::npos) << ContactDump();
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    // One box for each rename: cancelled, refused and accepted. The refusal therefore opens no
    // message box of its own.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].title, L"Rename");

    // The monitor command opens the camera tab.
    ShowContactMenu(kCamera);
    Choose(L"IDS_NEX_CONTACTLIST_OPENMONITOR");
    EXPECT_EQ(SelectedTab(), L"TabBtn_MONITOR");

    host.OnMain([&] { list->SetControlBit(155, true); });
    for (int i = 0; i < 20; ++i) host.Settle();
    ShowContactMenu(kStorage);
    // A storage device has a single open command, where the camera has one for its messages and
    // one for its monitor.
    EXPECT_EQ(MenuItems(), (std::vector<std::wstring>{L"IDS_NEX_OPEN", L"IDS_NEX_CHANGEREMARK"}));
}

TEST_F(DeviceEntryE2ETest, TheRecentSessionEntrysMenuOpensByKindAndRenames) {
    Voice(kCamera);
    const std::wstring main = L"SmartDeviceMainType", sub = L"SmartDeviceSubType";
    host.OnMain([&] { EXPECT_EQ(host.host->Sessions()->ShowEntryMenu(main, sub, kCameraKey, 10, 10), S_OK); });
    // The plug-in's commands for the camera come first, the same as in the contact list, followed
    // by the two session commands, which stay the same for each kind of device.
    EXPECT_EQ(MenuItems(), (std::vector<std::wstring>{L"IDS_NEX_CONTACTLIST_OPENMSG", L"IDS_NEX_CONTACTLIST_OPENMONITOR",
                                                      L"IDS_NEX_CHANGEREMARK", L"MENU_SETTOPSESSION",
                                                      L"MENU_REMOVESESSION"}));
    Choose(L"IDS_NEX_CONTACTLIST_OPENMONITOR");
    EXPECT_EQ(SelectedTab(), L"TabBtn_MONITOR");

    host.OnMain([&] { EXPECT_EQ(host.host->Sessions()->ShowEntryMenu(main, sub, kCameraKey, 10, 10), S_OK); });
    ui::BoxScript::QueueInputText(L"Front door");
    ui::BoxScript::QueueAnswer(kDialogOk);
    Choose(L"IDS_NEX_CHANGEREMARK");
    EXPECT_EQ(ui::BoxScript::Shown().size(), 1u);
    // The remark is read from the back end, so this shows that a rename from here goes as far as
    // one from the contact list.
    EXPECT_EQ(Remark(kCamera), "Front door");
    host.OnMain([&] { EXPECT_EQ(host.host->Sessions()->ShowEntryMenu(main, sub, kCameraKey, 10, 10), S_OK); });
    Choose(L"MENU_REMOVESESSION");  // only counted: the host removes its own entry

    host.OnMain([&] { list->SetControlBit(155, true); });
    for (int i = 0; i < 20; ++i) host.Settle();
    // The storage device needs a message first, since a device without a conversation has no
    // recent-session entry to open a menu on. Bit 155 is switched on before it is sent.
    Voice(kStorage);
    host.OnMain([&] {
        EXPECT_EQ(host.host->Sessions()->ShowEntryMenu(main, sub, std::to_wstring(kStorage), 10, 10), S_OK);
    });
    EXPECT_EQ(MenuItems(), (std::vector<std::wstring>{L"IDS_NEX_OPEN", L"IDS_NEX_CHANGEREMARK", L"MENU_SETTOPSESSION",
                                                      L"MENU_REMOVESESSION"}));
    std::vector<uint32_t> counted;
    for (const host::ReportRecord& r : host::RecordedReports()) {
        // Picks the reports of a small range of operations and keeps their order. Three commands
        // were chosen above, but just two fall into this range, and opening a menu without
        // choosing, as for the storage device, adds none.
        if (r.dwOperation >= 134239698 && r.dwOperation <= 134239702) counted.push_back(r.dwOperation);
    }
    EXPECT_EQ(counted, (std::vector<uint32_t>{134239700, 134239702}));
}

}  // namespace
