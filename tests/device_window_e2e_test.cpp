// The window manager in the plug-in against the simulated back end: a device of the user's own
// list opens its main window once, on the tab asked; a new message to it asks for sound and tray
// and marks its messages tab; its administrator's unbind shows the box and closes the window. A
// public device is asked for over the big-data channel, and the back end's answer opens its window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/device_wnd.h"
#include "devicewnd/wnd_mgr.h"
#include "devicewnd/wnd_mgr_events.h"
#include "platform/base/log.h"
#include "platform/host/route_handlers.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_dump.h"
#include "platform/host/ui/window_list.h"
#include "plugin/device_list_provider.h"
#include "plugin/host_context.h"
#include "sim/backend_big_data.h"
#include "sim/device_database.h"
#include "tests/new_msg_route.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;
constexpr uint32_t kProduct = 1000004107;  // product ids have ten digits
constexpr uint64_t kPublicDevice = 9100000009ULL;

class DeviceWindowE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.AddAccount(kAccount, kTinyId);
        host.devices.AddDevice(kDevice, {});
        db.AddProduct({kProduct, "Door camera", 2, 0, {}, {}, "", {}});
        db.AddDevice({kDevice, kProduct, "SN-7", "Door", "", 10});
        db.List(kTinyId, {kDevice, sim::kSimAdmin, ""});
        db.AddDevice({kPublicDevice, kProduct, "PUB-1", "Harbour", "", 10});  // in no one's list
        host.Start();
        for (int i = 0; i < 20; ++i) host.Settle();
        // The device list is the host's to refresh, as its contact list does.
        tests::PluginHost::OnMain([] {
            CComPtr<IDeviceListProvider> list;
            ASSERT_TRUE(plugin::GetDeviceListService(list) && list);
            list->Refresh();
        });
        ui::BoxScript::Reset();
    }
    // The host's link may still carry a request to the back end's services, which go before the host.
    void TearDown() override { host.faults.TakeDown(); }
    void Open(uint32_t tab) {
        tests::PluginHost::OnMain([&] {
            CComPtr<INEXWndMgr> mgr;
            ASSERT_TRUE(plugin::GetWndMgr(mgr) && mgr);
            CComPtr<IMVData> info;
            Util::Data::CreateMVData(&info);
            info->SetInt("nTabBtnType", static_cast<int32_t>(tab));
            EXPECT_EQ(mgr->OpenWindow(kDevice, info, 0), S_OK);
        });
    }
    // The open windows' dumps.
    static std::vector<std::string> Windows() {
        std::vector<std::string> dumps;
        tests::PluginHost::OnMain([&] {
            for (const CComPtr<ui::Element>& window : ui::OpenWindows()) dumps.push_back(ui::DumpElement(window->AsElement()));
        });
        return dumps;
    }
    // The new-message behaviour of a message of the device, as the host raises it on route "device";
    // the behaviour bag's keys afterwards.
    std::vector<std::string> NewMessage() {
        std::vector<std::string> keys;
        tests::PluginHost::OnMain([&] { keys = tests::RaiseNewMessageRoute(host.host->Context(), kDevice); });
        return keys;
    }

    tests::PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    sim::BigDataService bigData{host.backend, db};
};

TEST_F(DeviceWindowE2ETest, ADeviceOpensOneWindowOnTheTabAskedAndANewMessageMarksIt) {
    Open(2);
    Open(1);  // raised again, on the camera tab
    std::vector<std::string> windows = Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NE(windows[0].find("MonitorUnavailable"), std::string::npos) << windows[0];
    EXPECT_NE(windows[0].find("PageSetting"), std::string::npos) << windows[0];
    EXPECT_NE(windows[0].find("tabbutton \"TabBtn_AUTH\" shown"), std::string::npos) << windows[0];  // the owner's

    EXPECT_EQ(NewMessage(), (std::vector<std::string>{"bMsgBehavior_PlaySound", "bMsgBehavior_AddTray"}));
    windows = Windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_NE(windows[0].find("TabBtn_MSG_RedPoint"), std::string::npos) << windows[0];
}

TEST_F(DeviceWindowE2ETest, AnUnbindShowsTheBoxAndClosesTheWindow) {
    Open(0);
    ASSERT_EQ(Windows().size(), 1u);
    ui::BoxScript::QueueAnswer(ui::BoxScript::kOk);
    tests::PluginHost::OnMain([&] {
        std::vector<CComPtr<NEXDeviceEvents>> sinks;
        plugin::CollectEventSubscribers(sinks, nullptr, L"OnAdminUnBind");
        for (const auto& sink : sinks) sink->OnAdminUnBind(kDevice, 1, nullptr);
    });
    host.Settle();
    const std::vector<ui::ShownBox> shown = ui::BoxScript::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"was unbound by its administrator."), std::wstring::npos);
    EXPECT_TRUE(Windows().empty());
    Open(0);  // a new window after the old one went
    EXPECT_EQ(Windows().size(), 1u);
}

// The public camera window is not there yet: its open, which logs that, shows the answer arrived
// whole and about the device asked for.
TEST_F(DeviceWindowE2ETest, APublicDeviceIsAskedForOverTheBigDataChannel) {
    const std::string unavailable =
        "no CNEXPublicCameraWnd for device 9100000009: that window is not available";
    const auto openPublic = [this] {
        tests::PluginHost::OnMain([] {
            CComPtr<INEXWndMgr> mgr;
            ASSERT_TRUE(plugin::GetWndMgr(mgr) && mgr);
            EXPECT_EQ(mgr->OpenPublicDevice(kPublicDevice), S_OK);
        });
        for (int i = 0; i < 5; ++i) host.Settle();
    };
    {
        vx::LogCapture log;
        openPublic();
        EXPECT_EQ(
            bigData.Requests(),
            std::vector<std::string>{R"({"cmd":"CommDevSvr.deviceInfo","din":"9100000009","needCookie":0})"});
        EXPECT_TRUE(log.Contains(unavailable, "CNEXWndMgr"));
    }

    // A back end that answers about another device opens nothing.
    sim::SimBigDataAnswer other;
    other.strRspData = R"({"device_type":2,"din":"9100000007","product_id":1000004107})";
    bigData.SetAnswer(kPublicDevice, other);
    vx::LogCapture second;
    openPublic();
    EXPECT_EQ(bigData.Requests().size(), 2u);
    EXPECT_TRUE(second.Contains("answered for \"9100000007\": ignored", "CNEXWndMgr"));
    EXPECT_FALSE(second.Contains(unavailable));
    EXPECT_TRUE(Windows().empty());
}

TEST_F(DeviceWindowE2ETest, OpeningTheWindowReadsTheDevicesConversation) {
    const std::wstring key = std::to_wstring(kDevice);
    host.host->Lookup()->SetConversation(L"device", L"msg", key, 3);
    Open(0);
    uint32_t unread = 9;
    tests::PluginHost::OnMain([&] { host.host->Lookup()->Conversation(L"device", L"msg", key)->GetUnreadCount(&unread); });
    EXPECT_EQ(unread, 0u);
}

}  // namespace
