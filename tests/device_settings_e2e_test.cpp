// The settings and members tabs of a device's window, driven as a person would through the UI
// test driver, against nexsim's device service and its settings CGI: what the tabs show, what a
// change sends (the session key in a cookie only), and what a refusal leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/host/config_store.h"
#include "platform/host/contact_names.h"
#include "platform/host/host_contact_list.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "plugin/device_list_provider.h"
#include "plugin/device_setting_service.h"
#include "plugin/host_context.h"
#include "plugin/wnd_mgr_interface.h"
#include "sim/device_database.h"
#include "sim/settings_cgi.h"
#include "sim/web_server.h"
#include "tests/plugin_host.h"

namespace {

using sim::SettingsCgi;
using ui::BoxScript;
using ui::testing::UiDriver;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;
constexpr uint64_t kShared = 9100000008ULL;  // another's device, shared with the account
constexpr uint32_t kProduct = 1000004107;
// A key with characters that would end a cookie or split a URL.
const std::string kSessionKey = "s&k=y; 1";
const std::string kKeyInCookie = "skey=s%26k%3Dy%3B%201";

class DeviceSettingsE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddAccount(kAccount, kTinyId);
        for (uint64_t din : {kDevice, kShared}) host.devices.AddDevice(din, {});
        db.AddProduct({kProduct, "Door camera", 2, 0, {}, {}, "", {}});
        for (uint64_t din : {kDevice, kShared}) {
            sim::SimDeviceEntry device;
            device.u64Din = din;
            device.dwProductId = kProduct;
            device.strSerialNum = "SN-" + std::to_string(din % 10);
            device.strName = din == kDevice ? "Door" : "Yard";
            device.dwStatus = 10;
            db.AddDevice(device);
        }
        db.List(kTinyId, {kDevice, sim::kSimAdmin, ""});
        db.List(kTinyId, {kShared, sim::kSimMember, ""});
        cgi.SetSessionKey(kSessionKey);
        cgi.SetLightApp(kProduct, {"200001,200017", "", "", "Door camera", 0, 2, 0});
        cgi.SetMsgSettings(kDevice, {{1, {"Motion", 1}}, {2, {"Sound", 0}}});
        cgi.SetMembers(kDevice, {{kAccount, 1, "me"}, {20002, 0, "bo"}});
        host::SetContactProfile(kAccount, L"Ann", L"");
        host::SetContactProfile(20002, L"Bo", L"");
        vx::Settings::Instance().Set("web.cgi_server", web.BaseUrl());
        host.host->LoginSession()->SetBuffer("bufZelogin2SKey",
                                             std::vector<uint8_t>(kSessionKey.begin(), kSessionKey.end()));
        host.OnMain([&] { contacts = std::make_unique<host::HostContactList>(host.host->Context()); });
        host.Start();
        for (int i = 0; i < 20; ++i) host.Settle();
        tests::PluginHost::OnMain([] {
            CComPtr<IDeviceListProvider> list;
            ASSERT_TRUE(plugin::GetDeviceListService(list) && list);
            list->Refresh();
        });
        // The device list's fetches of the light-app and message settings.
        Until([&] { return cgi.Served(SettingsCgi::Kind::kLightApp) >= 2 && Cached(); });
    }
    void TearDown() override {
        host.objects->Stop();
        host.OnMain([&] { contacts.reset(); });
        vx::Settings::Instance().Clear();
        // The host's link may still carry a request to the back end's services, which go before the host.
        host.faults.TakeDown();
    }
    // Runs the host's time on until `done` (asked on the test's thread) holds; the CGI answers come
    // on real time.
    void Until(const std::function<bool()>& done, int line = __builtin_LINE()) {
        for (int i = 0; i < 4000; ++i) {
            host.clock->Advance(10);
            if (done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the state awaited on line " << line << " never came";
    }
    static bool Cached() { return !CachedSettings().empty(); }
    static bool Exists(const std::wstring& path) {
        bool found = false;
        UiDriver::OnMain([&] { found = UiDriver::Find(path) != nullptr; });
        return found;
    }
    static plugin::DeviceMsgSettings CachedSettings() {
        plugin::DeviceMsgSettings settings;
        tests::PluginHost::OnMain([&] {
            CComPtr<INEXSettingService> service;
            if (plugin::GetDeviceDataService(service) && service)
                service->GetDeviceMsgSetting(kDevice, &settings);
        });
        return settings;
    }
    void Open(uint64_t din, int32_t tab) {
        tests::PluginHost::OnMain([&] {
            CComPtr<INEXWndMgr> mgr;
            ASSERT_TRUE(plugin::GetWndMgr(mgr) && mgr);
            CComPtr<IMVData> info;
            Util::Data::CreateMVData(&info);
            info->SetInt("nTabBtnType", tab);
            EXPECT_EQ(mgr->OpenWindow(din, info, 0), S_OK);
        });
    }
    bool Shows(const std::wstring& path, const std::string& text) {
        return UiDriver::Dump(path).find(text) != std::string::npos;
    }
    bool Checked(const std::wstring& path) {
        bool checked = false;
        UiDriver::OnMain([&] {
            CComPtr<IRDCheckButton> check;
            if (CComPtr<IRDElement> e = UiDriver::Find(path)) e.QueryInterface(check);
            checked = check && check->IsChecked();
        });
        return checked;
    }
    uint32_t Rows() {
        uint32_t rows = 0;
        UiDriver::OnMain([&] {
            CComPtr<IRDListView> list;
            if (CComPtr<IRDElement> e = UiDriver::Find(L"NEXMainWnd/AuthMemberList")) e.QueryInterface(list);
            rows = list ? list->GetItemCount() : 0;
        });
        return rows;
    }

    vx::LogCapture log;
    tests::PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    sim::WebServer web;
    SettingsCgi cgi{web};
    std::unique_ptr<host::HostContactList> contacts;
    UiDriver driver;
};

TEST_F(DeviceSettingsE2ETest, TheSettingsTabShowsAndChangesTheDevicesSettings) {
    Open(kDevice, 2);
    // The tab's own fetch (after the device list's) is answered before anything is toggled.
    Until([&] { return Exists(L"NEXMainWnd/MsgSetting_2") && cgi.Served(SettingsCgi::Kind::kMsgGet) >= 2; });
    EXPECT_TRUE(Shows(L"NEXMainWnd/SetQuality", "shown")) << UiDriver::Dump(L"NEXMainWnd/SetQuality");
    EXPECT_TRUE(Checked(L"NEXMainWnd/MsgSetting_1"));
    EXPECT_FALSE(Checked(L"NEXMainWnd/MsgSetting_2"));

    // One toggle sends every setting once, and the cache takes them with the back end's yes.
    const size_t sets = cgi.Served(SettingsCgi::Kind::kMsgSet);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/MsgSetting_2"), S_OK);
    Until([&] { return cgi.MsgSettings(kDevice).at(2).enable == 1 && CachedSettings().at(2).enable == 1; });
    EXPECT_EQ(cgi.Served(SettingsCgi::Kind::kMsgSet), sets + 1);
    EXPECT_EQ(cgi.MsgSettings(kDevice).at(1).enable, 1);

    // A refused change leaves the switch, the cache and the back end as they were.
    cgi.SetMode(SettingsCgi::Kind::kMsgSet, SettingsCgi::Mode::kError, {1001, 2, "refused"});
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/MsgSetting_1"), S_OK);
    EXPECT_FALSE(Checked(L"NEXMainWnd/MsgSetting_1"));
    Until([&] {
        return cgi.Served(SettingsCgi::Kind::kMsgSet) == sets + 2 && Checked(L"NEXMainWnd/MsgSetting_1");
    });
    EXPECT_EQ(CachedSettings().at(1).enable, 1u);
    EXPECT_EQ(cgi.MsgSettings(kDevice).at(1).enable, 1);

    // The key went in a cookie only: never in a URL, never in a log line.
    ASSERT_FALSE(cgi.Cookies().empty());
    for (const std::string& cookie : cgi.Cookies()) EXPECT_EQ(cookie, kKeyInCookie);
    EXPECT_EQ(cgi.Refused(), 0u);
    for (const std::string& request : web.CgiRequests()) {
        EXPECT_EQ(request.find("s%26k"), std::string::npos) << request;
        EXPECT_EQ(request.find("s&k"), std::string::npos) << request;
    }
    for (const vx::LogRecord& record : log.Records()) {
        EXPECT_EQ(record.text.find("s&k"), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("s%26k"), std::string::npos) << record.text;
    }

    // Rename with Enter, over the name shown.
    UiDriver::OnMain([] { UiDriver::Find(L"NEXMainWnd/EditName")->SetText(L""); });
    ASSERT_EQ(UiDriver::Type(L"NEXMainWnd/EditName", L"Front door"), S_OK);
    ASSERT_EQ(UiDriver::PressKey(L"NEXMainWnd/EditName", 13), S_OK);
    Until([&] { return db.Listings(kTinyId).at(0).strRemark == "Front door"; });

    // The record folder from the folder browser, kept in the configuration's file for the next run.
    const std::wstring folder = L"/tmp/nex-records";
    BoxScript::QueueChoice({folder});
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/SelectPath"), S_OK);
    EXPECT_TRUE(Shows(L"NEXMainWnd/EditPath", "nex-records"));
    {
        CComPtr<host::ConfigStore> reopened = host::ConfigStore::Open(host.dir.Path() + "/host/config.db");
        CComPtr<IConfigRoot> root;
        CComPtr<IConfigSection> section;
        ASSERT_EQ(reopened->OpenConfig(L"NEX", 0, 0, &root), S_OK);
        ASSERT_EQ(root->OpenSection(L"NEX", &section), S_OK);
        CMVBSTR stored;
        ASSERT_EQ(section->GetString(("NEXCamPath_" + std::to_string(kDevice)).c_str(), &stored), S_OK);
        EXPECT_EQ(stored.str(), folder);
    }

    // Unbind after the box's yes: the device leaves the account's list.
    BoxScript::QueueAnswer(BoxScript::kOk);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/BtnUnbind"), S_OK);
    const std::vector<ui::ShownBox> shown = BoxScript::Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().style, 49u);
    EXPECT_EQ(shown.back().text, L"Unbind the device? Every member loses it too.");
    Until([&] {
        for (const sim::SimListing& l : db.Listings(kTinyId)) {
            if (l.u64Din == kDevice) return false;
        }
        return true;
    });
}

TEST_F(DeviceSettingsE2ETest, TheOwnerAddsAndRemovesMembersWithinTheLimit) {
    cgi.SetMemberLimit(4);
    Open(kDevice, 3);
    Until([&] { return Rows() == 2; });
    EXPECT_TRUE(Shows(L"NEXMainWnd/a_0", "Ann(10001)")) << UiDriver::Dump(L"NEXMainWnd/AuthMemberList");
    EXPECT_TRUE(Shows(L"NEXMainWnd/a_1", "Bo(20002)"));
    EXPECT_TRUE(Shows(L"NEXMainWnd/AuthMembersText", "Members (2)"));

    // Two chosen accounts (one of them twice, one already a member): one change with the two.
    BoxScript::QueueChoice({L"30003", L"20002", L"30004", L"30003"});
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/AddAuthMemberBtn"), S_OK);
    Until([&] { return Rows() == 4; });
    EXPECT_EQ(cgi.Served(SettingsCgi::Kind::kBindlist), 1u);
    std::string change;
    for (const std::string& request : web.CgiRequests()) {
        if (request.find("/bindlist?") != std::string::npos) change = request;
    }
    EXPECT_NE(change.find("bindlist=30003%2C30004&"), std::string::npos) << change;

    // A third is past the back end's limit: refused, with the box that says so.
    BoxScript::QueueChoice({L"30005"});
    BoxScript::QueueAnswer(BoxScript::kOk);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/AddAuthMemberBtn"), S_OK);
    Until([&] { return BoxScript::PendingAnswers() == 0; });
    EXPECT_EQ(BoxScript::Shown().back().text, L"The device has as many members as it may.");
    EXPECT_EQ(BoxScript::Shown().back().style, 64u);
    EXPECT_EQ(Rows(), 4u);

    // Removing asks first: a no sends nothing, a yes sends the one account.
    ASSERT_EQ(UiDriver::Hover(L"NEXMainWnd/a_1"), S_OK);
    BoxScript::QueueAnswer(BoxScript::kCancel);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/d_1/DelAuthBtn"), S_OK);
    EXPECT_EQ(BoxScript::Shown().back().text, L"Remove Bo (20002) from the device's members?");
    EXPECT_EQ(BoxScript::Shown().back().style, 65u);
    BoxScript::QueueAnswer(BoxScript::kOk);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/d_1/DelAuthBtn"), S_OK);
    Until([&] { return Rows() == 3; });
    EXPECT_EQ(cgi.Members(kDevice).size(), 3u);
    EXPECT_FALSE(Shows(L"NEXMainWnd/AuthMemberList", "Bo(20002)"));
    // The owner's row never offers removal.
    ASSERT_EQ(UiDriver::Hover(L"NEXMainWnd/a_0"), S_OK);
    EXPECT_FALSE(Exists(L"NEXMainWnd/d_0/DelAuthBtn"));
}

TEST_F(DeviceSettingsE2ETest, AMemberOfASharedDeviceSeesNoMembersTab) {
    Open(kShared, 2);
    EXPECT_TRUE(Shows(L"NEXMainWnd/TabBtn_AUTH", "hidden")) << UiDriver::Dump(L"NEXMainWnd/TabBtn_AUTH");
}

}  // namespace
