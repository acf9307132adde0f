// The device-share card in a buddy chat of the stand-in host: the chat asks the plug-in's factory
// for the card of a stored share message, the user acts on it, and the card follows the engine's
// device events, writes its tips into the chat and its state into the stored message.
#include "devicewnd/device_share_bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "devicewnd/device_share_bubble_factory.h"
#include "devicewnd/testing/bubble_test_fixture.h"
#include "devicewnd/testing/fake_engine.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/buddy_chat.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_records.h"
#include "platform/host/message_history.h"
#include "plugin/engine_interfaces.h"

namespace devicewnd {
namespace {

using testing::UiDriver;

constexpr uint32_t kSharer = 10001;
constexpr uint32_t kReceiver = 10005;
constexpr uint64_t kLamp = 4242;
constexpr uint32_t kLampProduct = 7;
constexpr uint32_t kTime = 1767225600;
constexpr uint32_t kRandom = 77;
constexpr wchar_t kImageHostCover[] = L"https://device-icons.invalid/00/00/00/07/7.png";
const std::wstring kCard = L"BuddyChat_10001/messages/msg_1767225600_77/c2c_ds_rich_media";

std::string Xml(const std::string& args, const std::string& cover, const std::string& din = "4242",
                const std::string& title = "Desk lamp") {
    return "<msg url=\"https://share.test/s?args=" + args + "&amp;din=" + din +
           "&amp;public_device=0\"><item><title>" + title + "</title><picture cover=\"" + cover +
           "\"/></item><source name=\"Lamps\" appid=\"7\"/></msg>";
}

// The image cache as the card sees it: every lookup is recorded and answered later.
class ImageCache final : public com::HostObject<IImageCacheService> {
public:
    HRESULT GetImage(const wchar_t* url, uint32_t, IImageCacheSink* sink, BSTR* path) override {
        asked.push_back(url);
        sinks.emplace_back(sink);
        *path = nullptr;
        return S_FALSE;
    }
    std::vector<std::wstring> asked;
    std::vector<CComPtr<IImageCacheSink>> sinks;
};

class DeviceShareBubbleTest : public testing::BubbleTest {
protected:
    void SetUp() override {
        BubbleTest::SetUp();
        history = host::MessageHistory::Open(dir.Path() + "/history.db");
        ASSERT_TRUE(history);
        host::SetMessageHistory(history.get());
        host::SetSelfUin(kReceiver);
        context->RegisterService(plugin::service::kHistory, static_cast<IHistoryService*>(history.get()));
        context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
        context->RegisterService(IImageCacheService::kIid, cache.get());
        CComPtr<IMVData> product;
        Util::Data::CreateMVData(&product);
        product->SetDWord("dwDeviceType", 2);
        engine->products[kLampProduct] = product;
        chats = std::make_unique<host::BuddyChats>(context.get());
        host::SetBuddyChats(chats.get());
        UiDriver::OnMain([&] {
            ASSERT_EQ(com::CreateInstance<DeviceShareBubbleFactory>(nullptr, IPluginObject::kIid, factory.ppv()),
                      S_OK);
            ASSERT_EQ(factory->Init(), S_OK);
            const GUID events[] = {IID_OF(IRichMediaCreateEvents)};
            context->AddPluginObject(factory, events);
        });
    }
    void TearDown() override {
        UiDriver::OnMain([&] {
            chats->CloseAll();
            context->UninitPluginObject(factory);
            factory.Release();
        });
        host::SetBuddyChats(nullptr);
        host::SetMessageHistory(nullptr);
        host::SetSelfUin(0);
        BubbleTest::TearDown();
    }

    // A share message from the sharer, as the host's connection brings it.
    void StoreShare(const std::string& xml, uint32_t random = kRandom) {
        UiDriver::OnMain([&] { ASSERT_EQ(chats->AddRichMediaMessage(kSharer, kTime, random, xml), S_OK); });
    }
    // Opens the chat and lets its stored messages arrive.
    void OpenChat() {
        UiDriver::OnMain([&] { ASSERT_EQ(chats->Open(kSharer), S_OK); });
        Settle();
    }
    void CloseChat() {
        UiDriver::OnMain([&] { chats->Close(kSharer); });
    }
    // Lets the answers posted to the main loop (history, lookups) run.
    static void Settle() {
        for (int i = 0; i < 3; ++i) UiDriver::OnMain([] {});
    }
    static std::wstring At(const std::wstring& path, const wchar_t* attribute = L"text") {
        std::wstring value = L"<none>";
        UiDriver::OnMain([&] {
            if (CComPtr<IRDElement> e = UiDriver::Find(path)) {
                CMVBSTR text;
                e->GetAttribute(attribute, &text);
                value = text.str();
            }
        });
        return value;
    }
    // The device as the engine lists it: status 3 bound, user type 2 not the user's own.
    void ListLamp(uint16_t status) {
        CComPtr<IMVData> device;
        Util::Data::CreateMVData(&device);
        device->SetWord("shDeviceStatus", status);
        device->SetDWord("dwUserType", 2);
        device->SetDWord("dwPruductId", kLampProduct);
        engine->devices[kLamp] = device;
    }
    // Raises an engine device event on every subscriber, as the engine does.
    void RaiseDeviceEvent(const std::function<void(NEXDeviceEvents&)>& raise) {
        UiDriver::OnMain([&] {
            for (const CComPtr<IUnknown>& unknown :
                 context->CollectSinks(IID_OF(NEXDeviceEvents), GUID_NULL, nullptr, nullptr)) {
                CComPtr<NEXDeviceEvents> sink;
                if (SUCCEEDED(unknown.QueryInterface(sink))) raise(*sink);
            }
        });
    }
    void RaiseBindResult(uint64_t din, int32_t result) {
        RaiseDeviceEvent([&](NEXDeviceEvents& sink) { sink.OnDeviceOperationRst(din, 2, result, 0); });
    }
    size_t DeviceEventSinks() { return context->CollectSinks(IID_OF(NEXDeviceEvents), GUID_NULL, nullptr, nullptr).size(); }

    vx::testing::ScopedTempDir dir{"nex_share_bubble"};
    CComPtr<host::MessageHistory> history;
    CComPtr<testing::FakeEngine> engine{new testing::FakeEngine};
    CComPtr<ImageCache> cache{new ImageCache};
    std::unique_ptr<host::BuddyChats> chats;
    CComPtr<IPluginObject> factory;
};

TEST_F(DeviceShareBubbleTest, ReceiverCardShowsTheDeviceWithTheChatPeerAsOwner) {
    StoreShare(Xml("uin%3D10001", "https://device-icons.invalid/00/00/00/07/7.png"));
    OpenChat();
    EXPECT_EQ(At(kCard, L"size"), L"284,108");
    EXPECT_EQ(At(kCard + L"/device_name"), L"Desk lamp");
    EXPECT_EQ(At(kCard + L"/device_name", L"pos"), L"72,12");
    EXPECT_EQ(At(kCard + L"/device_owner"), L"Owner: 10001(10001)");
    EXPECT_EQ(At(kCard + L"/device_owner", L"pos"), L"72,47");
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Accept");
    // The cover is on the image host: the default picture until the cache has it.
    ASSERT_EQ(cache->asked, std::vector<std::wstring>{kImageHostCover});
    EXPECT_EQ(At(kCard + L"/device_icon", L"image"), L"NEXres:BuddyShare\\buddydeviceshare_default.png");
    UiDriver::OnMain([&] { cache->sinks[0]->OnImageCached(0, 0, L"UserDataRoot:ImageCache\\c.png"); });
    EXPECT_EQ(At(kCard + L"/device_icon", L"image"), L"UserDataRoot:ImageCache\\c.png");
}

TEST_F(DeviceShareBubbleTest, ForgedOwnerAndCoverShowThePeerAndTheDefaultPicture) {
    StoreShare(Xml("uin%3D66666", "https://device-icons.invalid.evil.test/7.png"));
    OpenChat();
    EXPECT_EQ(At(kCard + L"/device_owner"), L"Owner: 10001(10001)");
    EXPECT_TRUE(cache->asked.empty());
    EXPECT_EQ(At(kCard + L"/device_icon", L"image"), L"NEXres:BuddyShare\\buddydeviceshare_default.png");
}

TEST_F(DeviceShareBubbleTest, SendersOwnCopyHasNoLinkAndSaysWhatTheSenderDid) {
    host::SetSelfUin(kSharer);
    StoreShare(Xml("uin%3D10001", ""));
    OpenChat();
    EXPECT_EQ(At(kCard, L"size"), L"284,76");
    EXPECT_EQ(At(kCard + L"/oper_access"), L"<none>");
    EXPECT_EQ(At(kCard + L"/device_name"), L"You authorised Lamps for 10001");
    // Shown before it was accepted, it is reported as shown, link or not.
    const std::vector<host::ReportRecord> reports = host::RecordedReports();
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const host::ReportRecord& r) { return r.dwOperation == 134239945 && r.strDin == L"4242"; }),
              1);
    // Its device events change nothing and it offers no accept.
    UiDriver::Click(kCard + L"/device_info_area");
    EXPECT_TRUE(engine->calls.empty());
}

TEST_F(DeviceShareBubbleTest, MessagesThatMakeNoCardShowALine) {
    // A device id that is no number (the card refuses it) and XML that does not read (the chat does).
    StoreShare(Xml("uin%3D10001", "", "lamp"), 1);
    StoreShare("<msg><unclosed></msg>", 2);
    OpenChat();
    EXPECT_EQ(At(L"BuddyChat_10001/msg_1767225600_1/device_share_unreadable"),
              L"[A shared device that cannot be shown]");
    EXPECT_EQ(At(L"BuddyChat_10001/msg_1767225600_1/c2c_ds_rich_media"), L"<none>");
    EXPECT_EQ(At(L"BuddyChat_10001/msg_1767225600_2/text"), L"[a message that cannot be shown]");
    EXPECT_EQ(DeviceEventSinks(), 0u);
}

TEST_F(DeviceShareBubbleTest, ATwoLineTitleMovesTheNameUpAndTheOwnerDown) {
    StoreShare(Xml("uin%3D10001", "", "4242", "Desk lamp&#10;in the hall"));
    OpenChat();
    EXPECT_EQ(At(kCard + L"/device_name", L"pos"), L"72,5");
    EXPECT_EQ(At(kCard + L"/device_owner", L"pos"), L"72,50");
}

TEST_F(DeviceShareBubbleTest, AcceptBindsAndTheResultShowsWritesATipAndIsStored) {
    ListLamp(1);
    StoreShare(Xml("uin%3D10001", ""));
    OpenChat();
    ASSERT_EQ(UiDriver::Click(kCard + L"/oper_access"), S_OK);
    EXPECT_EQ(engine->calls, std::vector<std::string>{"bind 4242"});
    // Another device's outcome is not this card's.
    RaiseBindResult(9999, 0);
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Accept");
    RaiseBindResult(kLamp, 0);
    Settle();
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Open");
    EXPECT_EQ(chats->Written(),
              std::vector<std::wstring>{L"10001: You accepted the shared device. It is now in your device list. "});
    // The card stopped following device events once the bind was answered.
    EXPECT_EQ(DeviceEventSinks(), 0u);

    // Opened again later, the chat shows the stored state.
    CloseChat();
    OpenChat();
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Open");
    EXPECT_EQ(DeviceEventSinks(), 1u);
    CloseChat();
    EXPECT_EQ(DeviceEventSinks(), 0u);
}

TEST_F(DeviceShareBubbleTest, RefusedBindShowsTheFailureAndAllowsAnotherAccept) {
    ListLamp(1);
    StoreShare(Xml("uin%3D10001", ""));
    OpenChat();
    UiDriver::Click(kCard + L"/oper_access");
    RaiseBindResult(kLamp, 0x14);
    Settle();
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Accept");
    EXPECT_EQ(chats->Written(), std::vector<std::wstring>{L"10001: The shared device could not be added. "});
    CloseChat();
    OpenChat();
    UiDriver::Click(kCard + L"/oper_access");
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"bind 4242", "bind 4242"}));
}

TEST_F(DeviceShareBubbleTest, AShareTheBackEndReportsAsAcceptedTurnsToOpenSilentlyAndIsStored) {
    StoreShare(Xml("uin%3D10001", ""));
    OpenChat();
    RaiseDeviceEvent([](NEXDeviceEvents& sink) { sink.OnAdminUnBind(9999, 4, nullptr); });  // not this card's
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Accept");
    RaiseDeviceEvent([](NEXDeviceEvents& sink) { sink.OnAdminUnBind(kLamp, 4, nullptr); });
    Settle();
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Open");
    EXPECT_TRUE(chats->Written().empty());
    EXPECT_EQ(DeviceEventSinks(), 0u);
    CloseChat();
    OpenChat();
    EXPECT_EQ(At(kCard + L"/oper_access"), L"Open");
}

}  // namespace
}  // namespace devicewnd
