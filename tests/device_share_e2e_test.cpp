// Sharing a device in a buddy chat, end to end: account 10001 shares its camera with 10005 through
// the simulated back end, which carries the share message to 10005's host; 10005's plug-in runs in
// the stand-in host, its buddy chat with 10001 shows the card, the person accepts it with the UI
// test driver and the back end binds the camera. A share that 10001 made up itself gets no further
// than the card. Time is the manual clock (the icon's download runs on real time).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/settings.h"
#include "platform/host/buddy_chat.h"
#include "platform/host/contact_names.h"
#include "platform/host/image_cache.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/testing/ui_driver.h"
#include "platform/host/ui/window_list.h"
#include "plugin/device_list_provider.h"
#include "sim/buddy_share.h"
#include "sim/device_database.h"
#include "sim/web_server.h"
#include "tests/plugin_host.h"

namespace {

using ui::testing::UiDriver;

constexpr uint32_t kSharer = 10001;
constexpr uint32_t kReceiver = 10005;
constexpr uint64_t kSharerTiny = 900000000000001ULL;
constexpr uint64_t kReceiverTiny = 900000000000005ULL;
constexpr uint64_t kStrangerTiny = 900000000000007ULL;
constexpr uint32_t kCameraPid = 1000000202;
constexpr uint64_t kCamera = 9100000001ULL;
constexpr uint64_t kStrangers = 9100000009ULL;  // a camera 10001 does not administer
const std::wstring kChat = L"BuddyChat_10001";

class DeviceShareE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        m_web.AddIcon(kCameraPid);
        vx::Settings::Instance().Set("web.icon_server", m_web.BaseUrl());
        host.AddAccount(kReceiver, kReceiverTiny);
        db.SetPushSink(host.HostPushSink());
        db.AddProduct({kCameraPid, "Camera", 2});
        db.AddDevice({kCamera, kCameraPid, "CAM-1", "Porch camera", "", 10});
        db.AddDevice({kStrangers, kCameraPid, "CAM-9", "Garage camera", "", 10});
        db.List(kSharerTiny, {kCamera, sim::kSimAdmin, "Porch"});
        db.List(kStrangerTiny, {kStrangers, sim::kSimAdmin, "Garage"});
        share.SetTinyId(kSharer, kSharerTiny);
        share.SetTinyId(kReceiver, kReceiverTiny);
        host::SetContactProfile(kSharer, L"Ann", L"");
        host.Start();
        Settle();
    }
    void TearDown() override {
        host.OnMain([&] { host.host->Chats()->CloseAll(); });
        host.objects->Stop();
        vx::Settings::Instance().Clear();
        // The host's link may still carry a request to the back end's services, which go before the host.
        host.faults.TakeDown();
    }
    void Settle() {
        for (int i = 0; i < 20; ++i) host.Settle();
    }
    // What the back end holds for the receiver's chats, carried over the link's poll into them.
    void Poll() {
        CBIBuffer body;
        for (int i = 3; i >= 0; --i) body.Append(static_cast<uint8_t>(kReceiver >> (8 * i)));
        const std::optional<CBIBuffer> answer = host.backend.Handle({sim::kBuddyPollCmd, 0, body});
        ASSERT_TRUE(answer);
        const auto messages = sim::DecodeBuddyPollAnswer(*answer);
        ASSERT_TRUE(messages);
        host.OnMain([&] {
            for (const sim::BuddyMessage& m : *messages) {
                EXPECT_EQ(host.host->Chats()->AddRichMediaMessage(m.sender, m.time, m.random, m.xml), S_OK);
            }
        });
        Settle();
    }
    void OpenChat() {
        host.OnMain([&] { host.host->Chats()->Open(kSharer); });
        Settle();
    }
    void CloseChat() {
        host.OnMain([&] { host.host->Chats()->Close(kSharer); });
    }
    // The only card of the chat.
    static std::wstring Card(const std::wstring& part, const wchar_t* attribute = L"text") {
        std::wstring value = L"<none>";
        tests::PluginHost::OnMain([&] {
            if (CComPtr<IRDElement> e = UiDriver::Find(kChat + L"/c2c_ds_rich_media/" + part)) {
                CMVBSTR text;
                e->GetAttribute(attribute, &text);
                value = text.str();
            }
        });
        return value;
    }
    // Waits (real time, a safety cap) until the card's icon is no longer the default picture.
    std::wstring WaitForIcon() {
        for (int i = 0; i < 400; ++i) {
            const std::wstring image = Card(L"device_icon", L"image");
            if (image.find(L"buddydeviceshare_default") == std::wstring::npos) return image;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return L"<default>";
    }
    bool Listed(uint64_t din) {
        bool listed = false;
        host.OnMain([&] {
            plugin::DeviceItemPtr item;
            listed = plugin::GetDeviceItem(din, item) && item;
        });
        return listed;
    }
    static bool DeviceWindowOpen() {
        bool open = false;
        tests::PluginHost::OnMain([&] {
            for (const CComPtr<ui::Element>& window : ui::OpenWindows()) open = open || window->Name() == L"NEXMainWnd";
        });
        return open;
    }
    std::vector<std::wstring> Tips() const {
        std::vector<std::wstring> tips;
        tests::PluginHost::OnMain([&] { tips = host.host->Chats()->Written(); });
        return tips;
    }

    sim::WebServer m_web;
    tests::PluginHost host{kReceiver};
    sim::DeviceDatabase db{host.backend};
    sim::BuddyShareService share{host.backend, db, m_web.BaseUrl()};
    UiDriver driver;
};

TEST_F(DeviceShareE2ETest, TheReceiverAcceptsASharedCameraAndCanOpenIt) {
    ASSERT_TRUE(share.ShareDevice(kSharer, kReceiver, kCamera));
    Poll();
    OpenChat();
    EXPECT_EQ(Card(L"device_name"), L"Porch camera");
    EXPECT_EQ(Card(L"device_owner"), L"Owner: Ann(10001)");
    EXPECT_EQ(Card(L"oper_access"), L"Accept");
    EXPECT_EQ(WaitForIcon().rfind(L"UserDataRoot:ImageCache\\", 0), 0u);
    EXPECT_FALSE(Listed(kCamera));

    ASSERT_EQ(UiDriver::Click(kChat + L"/c2c_ds_rich_media/oper_access"), S_OK);
    Settle();
    EXPECT_EQ(Card(L"oper_access"), L"Open");
    EXPECT_EQ(Tips(), std::vector<std::wstring>{
                          L"10001: You accepted the shared device. It is now in your device list. "});
    EXPECT_TRUE(Listed(kCamera));
    // The back end bound it: 10005 is a member now, no longer invited.
    const std::vector<sim::SimListing> listed = db.Listings(kReceiverTiny);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].u64Din, kCamera);
    EXPECT_EQ(listed[0].dwUserType, sim::kSimMember);

    // Opened again, the chat shows the share as accepted; the link then opens the camera.
    CloseChat();
    OpenChat();
    EXPECT_EQ(Card(L"oper_access"), L"Open");
    EXPECT_FALSE(DeviceWindowOpen());
    ASSERT_EQ(UiDriver::Click(kChat + L"/c2c_ds_rich_media/oper_access"), S_OK);
    Settle();
    EXPECT_TRUE(DeviceWindowOpen());
    EXPECT_EQ(Tips().size(), 1u);
}

TEST_F(DeviceShareE2ETest, ABindTheBackEndRefusesShowsTheFailureAndMayBeAcceptedAgain) {
    ASSERT_TRUE(share.ShareDevice(kSharer, kReceiver, kCamera));
    Poll();
    OpenChat();
    db.Refuse("KelpSvc_device.0x632", sim::kSimNotShared);
    ASSERT_EQ(UiDriver::Click(kChat + L"/c2c_ds_rich_media/oper_access"), S_OK);
    Settle();
    EXPECT_EQ(Card(L"oper_access"), L"Accept");
    EXPECT_EQ(Tips(), std::vector<std::wstring>{L"10001: The shared device could not be added. "});

    db.Refuse("KelpSvc_device.0x632", 0);
    ASSERT_EQ(UiDriver::Click(kChat + L"/c2c_ds_rich_media/oper_access"), S_OK);
    Settle();
    EXPECT_EQ(Card(L"oper_access"), L"Open");
    EXPECT_EQ(Tips().back(), L"10001: You accepted the shared device. It is now in your device list. ");
}

TEST_F(DeviceShareE2ETest, AShareTheSenderMadeUpShowsThePeerTheDefaultCoverAndIsNotBound) {
    // 10001 cannot share what it does not administer; the message it writes itself names another
    // owner, another account's camera and a cover on a host of its own.
    EXPECT_FALSE(share.ShareDevice(kSharer, kReceiver, kStrangers));
    share.Send(kSharer, kReceiver,
               "<msg url=\"https://share.nexsim/device?args=uin%3D10007&amp;din=" + std::to_string(kStrangers) +
                   "&amp;public_device=0\"><item><title>Garage camera</title><picture cover=\"http://127.0.0.2:" +
                   std::to_string(m_web.Port()) + "/00/00/02/02/1000000202.png\"/></item></msg>");
    Poll();
    // A scripted session's step: the first click opens the chat, the second accepts.
    host.OnMain([&] { EXPECT_EQ(host::ClickDeviceShareLink(*host.host->Chats(), kSharer), S_FALSE); });
    Settle();
    EXPECT_EQ(Card(L"device_owner"), L"Owner: Ann(10001)");
    EXPECT_EQ(Card(L"device_icon", L"image"), L"NEXres:BuddyShare\\buddydeviceshare_default.png");

    host.OnMain([&] { EXPECT_EQ(host::ClickDeviceShareLink(*host.host->Chats(), kSharer), S_OK); });
    Settle();
    // The back end never lists the camera for 10005, so the device never appears.
    EXPECT_FALSE(Listed(kStrangers));
    EXPECT_EQ(Card(L"oper_access", L"enabled"), L"0");
    EXPECT_EQ(Tips(), std::vector<std::wstring>{L"10001: Adding the shared device timed out. "});
    EXPECT_TRUE(db.Listings(kReceiverTiny).empty());
}

}  // namespace
