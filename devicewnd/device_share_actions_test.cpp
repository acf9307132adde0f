/*
 * Runs DeviceShareActions against fakes and compares what it asks for as plain text lines. The
 * surface, the engine and the window manager record their calls, so one comparison of a list
 * covers both the content and the order of the effects. A test prepares the share and the engine's
 * devices, makes a card with Card() and clicks it. The outcome of a bind or a list refresh is then
 * delivered by the test's own call to the handler, which lets it look at the card before and
 * after.
 */
#include "devicewnd/device_share_actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/testing/fake_engine.h"
#include "platform/base/clock.h"
#include "platform/com/host_object.h"
#include "platform/host/host_context.h"
#include "platform/host/host_identity.h"
#include "platform/host/mv_string.h"
#include "platform/host/string_table.h"
#include "platform/host/testing/recording_big_data_download.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint64_t kLamp = 4242;
constexpr uint32_t kLampProduct = 7;

std::string U8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }

// What the card was told to show and store, as lines.
class Surface final : public DeviceShareCardSurface {
public:
    void SetLinkText(const std::wstring& text) override { lines.push_back("link " + U8(text)); }
    void DisableLink(uint32_t colour) override { lines.push_back("disable " + std::to_string(colour)); }
    void WriteTip(const std::wstring& text, bool withIcon) override {
        // The exclamation mark stands for the icon, which tells a failure tip from a plain one.
        lines.push_back(std::string(withIcon ? "tip! " : "tip ") + U8(text));
    }
    void StoreShareResult(uint32_t state) override { lines.push_back("store " + std::to_string(state)); }
    void StopDeviceEvents() override { lines.push_back("stop events"); }
    std::vector<std::string> lines;
};

class WndMgr final : public com::HostObject<INEXWndMgr> {
public:
    // Records the device id, the mode and then the keys with their values, as in "4242 mode 0
    // nTabBtnType=1". The keys come in the order Keys() gives them, and the expected strings rely
    // on it.
    HRESULT OpenWindow(uint64_t din, IMVData* tab, uint32_t mode) override {
        std::string keys;
        for (const std::string& key : tab->Keys()) keys += " " + key + "=" + U8(Util::Data::GetMVDataStr(tab, key.c_str()).str());
        opened.push_back(std::to_string(din) + " mode " + std::to_string(mode) + keys);
        return S_OK;
    }
    HRESULT GetOpenCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT IncreaseOpenCount(uint64_t) override { return S_OK; }
    HRESULT DecreaseOpenCount(uint64_t) override { return S_OK; }
    BOOL IsOpenedMoreThanOnce() override { return 0; }
    uintptr_t GetWindowHandle(uint64_t) override { return 0; }
    HRESULT OpenPublicDevice(uint64_t) override { return S_OK; }
    std::vector<std::string> opened;
};

class DeviceShareActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected lines contain texts from this table, so a failed load stops the test here.
        ASSERT_TRUE(host::LoadStringTable(L"NEX", NEX_STRING_TABLE));
        context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
        plugin::SetHostContext(context);
        share.deviceId = kLamp;
        share.sender = 10001;
        // Type 2 is a supported type. No device is listed yet; a test that needs one calls
        // AddDevice.
        AddProduct(kLampProduct, 2);
    }
    void TearDown() override { plugin::SetHostContext(nullptr); }

    void AddProduct(uint32_t id, uint32_t type) {
        CComPtr<IMVData> product;
        Util::Data::CreateMVData(&product);
        product->SetDWord("dwDeviceType", type);
        engine->products[id] = product;
    }
    // The device as the engine lists it: status 3 is bound, user type 2 not the user's own.
    void AddDevice(uint16_t status, uint32_t userType, uint32_t product = kLampProduct) {
        CComPtr<IMVData> device;
        Util::Data::CreateMVData(&device);
        device->SetWord("shDeviceStatus", status);
        device->SetDWord("dwUserType", userType);
        // The key must match the one IsDeviceSupported reads, letter for letter. With another
        // spelling the product would be unknown, and an unknown product counts as supported.
        device->SetDWord("dwPruductId", product);
        engine->devices[kLamp] = device;
    }
    // Takes `share` as it is at the call, so a test sets its fields first. The lines written by
    // InitLink are dropped, which leaves what the test's own steps cause. A further call replaces
    // the card, and a reference returned earlier must not be used after it.
    DeviceShareActions& Card(bool selfIsSender = false) {
        actions = std::make_unique<DeviceShareActions>(share, selfIsSender, CComPtr<INEXEngine>(engine.get()),
                                                       CComPtr<INEXWndMgr>(wndMgr.get()), surface);
        actions->InitLink();
        surface.lines.clear();
        return *actions;
    }

    vx::ScopedManualClock clock;
    CComPtr<testing::FakeEngine> engine{new testing::FakeEngine};
    CComPtr<WndMgr> wndMgr{new WndMgr};
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    DeviceShareRecord share;
    Surface surface;
    // Declared last so that it is destroyed first: the card keeps a reference to `surface`.
    std::unique_ptr<DeviceShareActions> actions;
};

using Lines = std::vector<std::string>;

// Of the five stored states just 2 gives the opening text; a failed or timed-out share offers
// accepting again.
TEST_F(DeviceShareActionsTest, FirstLinkFollowsTheStoredState) {
    for (const uint32_t stored : {0u, 1u, 2u, 3u, 4u}) {
        share.shareResult = stored;
        Surface shown;
        DeviceShareActions card(share, false, CComPtr<INEXEngine>(engine.get()), CComPtr<INEXWndMgr>(wndMgr.get()),
                                shown);
        card.InitLink();
        EXPECT_EQ(shown.lines, Lines{stored == 2 ? "link Open" : "link Accept"}) << stored;
    }
}

TEST_F(DeviceShareActionsTest, AcceptBindsAndTheBackEndsAnswerDecides) {
    // Status 1 is not bound, so the click has to go through BindDevice.
    AddDevice(1, 2);
    DeviceShareActions& card = Card();
    card.OnClick();
    EXPECT_EQ(engine->calls, Lines{"bind 4242"});
    // Another device's outcome is not this card's.
    card.OnDeviceOperationRst(9999, 2, 0, 10005);
    EXPECT_TRUE(surface.lines.empty());
    EXPECT_EQ(card.ShareResult(), 1u);

    card.OnDeviceOperationRst(kLamp, 2, 0, 10005);
    EXPECT_EQ(surface.lines, (Lines{"stop events", "link Open",
                                    "tip You accepted the shared device. It is now in your device list.", "store 2"}));
    // Check asks the engine again and does not rely on state 2 alone, so the record must say bound
    // before the second click.
    AddDevice(3, 1);
    surface.lines.clear();
    card.OnClick();
    EXPECT_EQ(wndMgr->opened, Lines{"4242 mode 0 nTabBtnType=1"});
    EXPECT_TRUE(surface.lines.empty());
}

TEST_F(DeviceShareActionsTest, RefusedBindShowsStateThreeAndMayBeAcceptedAgain) {
    AddDevice(1, 2);
    DeviceShareActions& card = Card();
    card.OnClick();
    // The result 17 stands for a refusal because it is not 0. State 3 is not 2, so the next click
    // accepts again and gives the second bind.
    card.OnDeviceOperationRst(kLamp, 2, 17, 10005);
    EXPECT_EQ(card.ShareResult(), 3u);
    EXPECT_EQ(surface.lines, (Lines{"stop events", "tip! The shared device could not be added.", "store 3"}));
    card.OnClick();
    EXPECT_EQ(engine->calls, (Lines{"bind 4242", "bind 4242"}));
    EXPECT_TRUE(wndMgr->opened.empty());
}

TEST_F(DeviceShareActionsTest, AlreadyOwnedCameraTurnsToCheckWithoutTip) {
    // Status 3 with user type 1 needs no bind, and the state goes to 2 silently: the link and the
    // store follow, the tip does not.
    AddDevice(3, 1);
    DeviceShareActions& card = Card();
    card.OnClick();
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(surface.lines, (Lines{"link Open", "store 2"}));
}

TEST_F(DeviceShareActionsTest, DeviceListWaitEndsInABindOrInStateFour) {
    // No device is listed, so the click asks for a refresh and not for a bind.
    DeviceShareActions& card = Card();
    card.OnClick();
    EXPECT_EQ(engine->calls, Lines{"update list"});
    // The refresh ends without the device: the share timed out and the link is disabled.
    card.OnDeviceOperationRst(0, 10, 0, 10005);
    EXPECT_EQ(card.ShareResult(), 4u);
    // 4291217094 is kDisabledColour, 0xFFC6C6C6, in decimal.
    EXPECT_EQ(surface.lines, (Lines{"disable 4291217094", "tip! Adding the shared device timed out.", "store 4"}));
    // A later refresh is not waited for any more.
    card.OnDeviceOperationRst(0, 10, 0, 10005);
    EXPECT_EQ(surface.lines.size(), 3u);

    surface.lines.clear();
    // State 4 still leads to Accept, which starts a new wait. This time the device appears before
    // the refresh ends, so a bind follows and nothing is written until its answer.
    card.OnClick();
    AddDevice(1, 2);
    card.OnDeviceOperationRst(0, 10, 0, 10005);
    EXPECT_EQ(engine->calls, (Lines{"update list", "update list", "bind 4242"}));
    EXPECT_TRUE(surface.lines.empty());
}

TEST_F(DeviceShareActionsTest, AdminUnbindTypeFourAcceptsSilentlyOnlyWhileNew) {
    DeviceShareActions& card = Card();
    // The first two calls each miss one condition, the type 4 or the device id. The third meets
    // both while the state is 1. Its lines end with the stop, where a bind's outcome begins with
    // it.
    card.OnAdminUnBind(kLamp, 3);
    card.OnAdminUnBind(9999, 4);
    EXPECT_TRUE(surface.lines.empty());
    card.OnAdminUnBind(kLamp, 4);
    EXPECT_EQ(surface.lines, (Lines{"link Open", "store 2", "stop events"}));
}

TEST_F(DeviceShareActionsTest, SendersCardIgnoresDeviceEvents) {
    AddDevice(1, 2);
    DeviceShareActions& card = Card(true);
    // The result would mean success for a receiver, but the handler returns before it looks at the
    // operation.
    card.OnDeviceOperationRst(kLamp, 2, 0, 10001);
    card.OnDeviceOperationRst(kLamp, 10, 0, 10001);
    EXPECT_TRUE(surface.lines.empty());
    EXPECT_EQ(card.ShareResult(), 1u);
}

TEST_F(DeviceShareActionsTest, SupportByDeviceType) {
    struct Case {
        uint32_t type;
        uint32_t product;
        bool controlBit;
        bool tip;
    };
    // The success tip is written only for a supported device.
    const Case cases[] = {{2, 7, false, true},  {5, 8, false, false}, {9, 9, false, false},
                          {9, 9, true, true},   {9, 1000000291, true, false}};
    for (const Case& c : cases) {
        AddProduct(c.product, c.type);
        AddDevice(1, 2, c.product);
        // Set before the card is made, as support is worked out in the constructor and again on
        // accepting.
        host::SetServerControlBit(155, c.controlBit);
        DeviceShareActions& card = Card();
        card.OnClick();
        card.OnDeviceOperationRst(kLamp, 2, 0, 10005);
        // A bind's success writes the stop, the link and the store, which makes three lines; the
        // tip is the fourth.
        EXPECT_EQ(surface.lines.size(), c.tip ? 4u : 3u) << c.type << " " << c.product;
        // The device is now bound, so the second click gets past that check and reaches the one
        // for support.
        AddDevice(3, 1, c.product);
        surface.lines.clear();
        card.OnClick();
        EXPECT_EQ(surface.lines, c.tip ? Lines{} : Lines{"tip This device cannot be opened here."}) << c.type;
    }
    host::SetServerControlBit(155, false);
}

TEST_F(DeviceShareActionsTest, CheckOfADeviceNoLongerBoundSaysSo) {
    // The share is stored as accepted but the engine lists no device, so the bound check fails
    // before a window is opened.
    share.shareResult = 2;
    DeviceShareActions& card = Card();
    card.OnClick();
    EXPECT_EQ(surface.lines, Lines{"tip The device is no longer shared with you."});
    EXPECT_TRUE(wndMgr->opened.empty());
}

TEST_F(DeviceShareActionsTest, PublicShareAsksOnceAndOpensWhenTheAnswerComes) {
    std::vector<CComPtr<host::testing::RecordingBigDataDownload>> downloads;
    // Keeps the downloads that the cards create, so that the test can count the requests and
    // answer through the sink.
    context->RegisterObjectClass(IBigDataDownload::kIid, [&](REFIID iid, void** out) {
        downloads.push_back(new host::testing::RecordingBigDataDownload);
        return downloads.back()->QueryInterface(iid, out);
    });
    struct Case {
        const char* name;
        std::string data;
        Lines opened;
        Lines lines;
    };
    // The id is 4242 here, the share's own device; the case with 4243 shows that an answer about
    // another device counts as none.
    const std::string camera = R"({"din":"4242","device_name":"Gate","dev_sn":"SN-9","product_id":7,"device_type":2})";
    const Case cases[] = {
        {"camera", camera, {"4242 mode 2 dwProductID=7 strSN=SN-9 strDeviceName=Gate"}, {}},
        {"not a camera", R"({"din":"4242","device_type":3})", {}, {"tip This device cannot be opened here."}},
        {"another device", R"({"din":"4243","device_type":2})", {}, {}},
        {"not json", "{", {}, {}},
    };
    share.publicFlag = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wndMgr->opened.clear();
        DeviceShareActions& card = Card();
        ASSERT_EQ(downloads.size(), 1u);
        EXPECT_EQ(card.ShareResult(), 2u);
        EXPECT_EQ(card.DeviceInfoState(), 1u);
        // Both clicks come while the answer is open. They leave one pending opening, so the camera
        // case expects one window and not two.
        card.OnClick();
        card.OnClick();
        EXPECT_EQ(downloads.size(), 1u);  // asked once
        CComPtr<IMVData> reply;
        Util::Data::CreateMVData(&reply);
        reply->SetStr("str_rspdata", Util::Convert::Utf8ToWS(c.data).c_str());
        reply->SetUInt64("int64_ret", 0);
        // This reference keeps the sink alive through OnData, during which the card lets go of its
        // fetcher.
        CComPtr<IBigDataEvents> sink = downloads.back()->sink;
        sink->OnData(reply, 0, 0);
        EXPECT_EQ(wndMgr->opened, c.opened);
        EXPECT_EQ(surface.lines, c.lines);
        // A case that expects a window or a tip had a readable answer about this device, hence
        // state 3 even for the one that is not a camera. The other two end in state 2 without a
        // line.
        const bool usable = c.opened.size() + c.lines.size() > 0;
        EXPECT_EQ(card.DeviceInfoState(), usable ? 3u : 2u);
        // Without the information a click says the device cannot be opened.
        if (!usable) {
            card.OnClick();
            EXPECT_EQ(surface.lines, Lines{"tip This device cannot be opened here."});
        }
        // The next card must again find exactly one download of its own.
        downloads.clear();
    }
}

}  // namespace
}  // namespace devicewnd
