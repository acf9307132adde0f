/*
 * Runs the settings page against a configuration store in a temporary folder and fake engine and
 * setting services, then checks what the page shows, stores and sends. Calls into the page go
 * through UiDriver::OnMain, as it belongs to the host's main loop, while clicks and dumps find
 * elements by their path under NEXMainWnd. The state of a control is read from words in its dump,
 * such as "hidden", "checked" or "disabled". The fake setting service does not announce a change,
 * so a test changes its flags and then calls the page's callback itself.
 */
#include "devicewnd/setting_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicewnd/element_helpers.h"
#include "devicewnd/testing/page_test_fixture.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/config_store.h"
#include "platform/host/host_context.h"
#include "platform/host/string_table.h"
#include "platform/host/ui/box_script.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/testing/ui_test_fixture.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/nex_config.h"

namespace devicewnd {
namespace {

using ui::BoxScript;
using ui::testing::UiDriver;


// The engine's data points: each sent one as "din id value type cookie".
class FakeDataPoints final : public com::HostObject<INEXEngineDataPoint> {
public:
    // Grows over the whole test and is not cleared between steps, so its size also shows that a
    // later step sent nothing.
    std::vector<std::string> sent;
    // Only item 0 is read, as one send is taken to carry one point. S_OK makes the send look
    // accepted to the page.
    HRESULT SendDataPoint(uint64_t din, DWORD, IMVArray* points, uint32_t cookie) override {
        CComPtr<IMVData> point;
        CComPtr<IMVBuffer> value, type;
        uint32_t id = 0;
        points->GetItem(0, &point);
        point->GetDWord("dwPropertyId", &id);
        point->GetBuf("bufValueData", &value);
        point->GetBuf("bufValueType", &type);
        // Uses the buffer's size instead of relying on a terminator after the bytes.
        auto text = [](IMVBuffer* b) {
            return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
        };
        sent.push_back(std::to_string(din) + " " + std::to_string(id) + " " + text(value) + " " + text(type) +
                       " " + std::to_string(cookie));
        return S_OK;
    }
};

// The light-app flags of the device, as the setting service would know them.
class FakeSettings final : public com::HostObject<INEXSettingService> {
public:
    // Setting this does not reach the page by itself; the page has to be made to rebuild, through
    // OnTabShow or OnLightAppSettingInfoChange.
    uint64_t flags = 0;
    // clang-format off
    BOOL GetLightAppInfoOfDevice(uint64_t, uint64_t* out) override { *out = flags; return 1; }
    BOOL GetProductListOfDevice(uint64_t, std::vector<uint32_t>*) override { return 0; }
    // Zero means nothing is cached, and the output is left untouched.
    BOOL GetDeviceMsgSetting(uint64_t, plugin::DeviceMsgSettings*) override { return 0; }
    BOOL GetDeviceUsers(uint64_t, std::vector<plugin::DeviceUser>*) override { return 0; }
    BOOL GetLightAppObjectOfDevice(uint64_t, plugin::LightAppInfo**) override { return 0; }
    BOOL GetLightAppObject(uint32_t, plugin::LightAppInfo**) override { return 0; }
    HRESULT FetchLightAppSetting(uint64_t, uint32_t, BOOL) override { return E_FAIL; }
    // Fails at once and raises no result callback, so opening the tab in these tests has to work
    // without fetched message settings.
    HRESULT FetchDeviceMsgSetting(uint64_t) override { return E_FAIL; }
    HRESULT SetDeviceMsgSetting(uint64_t, const plugin::DeviceMsgSettings&) override { return E_FAIL; }
    HRESULT FetchDeviceUsers(uint64_t) override { return E_FAIL; }
    HRESULT SetBindlist(uint64_t, const std::vector<std::wstring>&, const std::vector<std::wstring>&, uint32_t,
                        const std::wstring&, BOOL, const std::wstring&, const std::wstring&) override { return E_FAIL; }
    // clang-format on
};

class SettingPageTest : public testing::PageTest<CNEXSettingPage> {
protected:
    // The casts pass the pointer of the interface each service is registered for. The three
    // objects are members of the fixture, so tests can change or inspect them while the page uses
    // them.
    void RegisterServices() override {
        context->RegisterService(plugin::service::kNEXEngine,
                                 static_cast<INEXEngineDataPoint*>(points.get()));
        context->RegisterService(plugin::service::kDeviceData,
                                 static_cast<INEXSettingService*>(settings.get()));
        context->RegisterService(plugin::service::kConfig, static_cast<IConfigService*>(config.get()));
    }
    // State 5 is the one that makes the page rebuild its controls, so this also serves to reload
    // them from the stored values.
    void ShowTab() {
        UiDriver::OnMain([&] { page.OnTabShow(5, 0); });
    }
    std::string Dump(const wchar_t* name) { return UiDriver::Dump(std::wstring(L"NEXMainWnd/") + name); }
    // The cast matches %llu, whatever type kDin has. The longest prefix used here has 15
    // characters and a 64-bit number at most 20 digits, so 64 bytes hold the key.
    static std::string Key(const char* format) {
        char key[64];
        std::snprintf(key, sizeof key, format, static_cast<unsigned long long>(kDin));
        return key;
    }
    // A key that was not written yields "none", which keeps it apart from an empty stored folder.
    std::wstring Stored(const char* format) {
        std::wstring value;
        UiDriver::OnMain([&] { value = plugin::NEXConfig().GetString(Key(format).c_str(), L"none"); });
        return value;
    }
    // The default of -1 tells a missing key from a stored choice such as 1.
    int32_t StoredQuality() {
        int32_t value = -1;
        UiDriver::OnMain([&] { value = plugin::NEXConfig().GetInt(Key("NEXCamQuality_%llu").c_str(), -1); });
        return value;
    }
    // A missing key and a stored false both give false here, so only a true result proves that
    // something was written.
    bool StoredOptimize() {
        bool value = false;
        UiDriver::OnMain(
            [&] { value = plugin::NEXConfig().GetBool(Key("NEXCamOptimize_%llu").c_str(), false); });
        return value;
    }

    // Must stay before config: members are initialised in the order they are declared, and the
    // store opens its file in this folder.
    vx::testing::ScopedTempDir dir{"nex_setting_page"};
    CComPtr<host::ConfigStore> config = host::ConfigStore::Open(dir.Path() + "/config.db");
    CComPtr<FakeDataPoints> points{new FakeDataPoints};
    CComPtr<FakeSettings> settings{new FakeSettings};
};

// Starts with flags at 0, where the quality group is hidden, then goes through showing it,
// choosing from it and rebuilding it.
TEST_F(SettingPageTest, TheQualityChoiceShowsForItsPropertyAndSendsItsDataPoint) {
    ShowTab();
    EXPECT_NE(Dump(L"SetQuality").find("hidden"), std::string::npos);
    // The flag is already set when the callback for kDin + 1 arrives, so a page that did not
    // compare the device number would show the group and fail the next check.
    settings->flags = plugin::LightAppInfo::kFlag200001;
    UiDriver::OnMain([&] { page.OnLightAppSettingInfoChange(1, 1, kDin + 1); });  // another device's
    EXPECT_NE(Dump(L"SetQuality").find("hidden"), std::string::npos);
    UiDriver::OnMain([&] { page.OnLightAppSettingInfoChange(1, 1, kDin); });
    EXPECT_EQ(Dump(L"SetQuality").find("hidden"), std::string::npos);
    // A fresh device: "high" and "Optimize1".
    EXPECT_NE(Dump(L"RadioQuality/high").find("checked"), std::string::npos);
    EXPECT_NE(Dump(L"RadioOptimize/Optimize1").find("checked"), std::string::npos);

    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/RadioQuality/mid"), S_OK);
    EXPECT_EQ(points->sent, (std::vector<std::string>{"7007 10010000 2 int32 1001"}));
    // The stored number differs from the sent one: for "mid" the configuration gets 1 while the
    // data point carries 2.
    EXPECT_EQ(StoredQuality(), 1);
    ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/RadioOptimize/Optimize2"), S_OK);
    EXPECT_TRUE(StoredOptimize());
    ShowTab();  // shows what is stored, and sends nothing
    // Still the one entry from the "mid" click, so neither the optimise click nor checking the
    // radio buttons during the rebuild sent a data point.
    EXPECT_EQ(points->sent.size(), 1u);
    EXPECT_NE(Dump(L"RadioQuality/mid").find("checked"), std::string::npos);
    EXPECT_NE(Dump(L"RadioOptimize/Optimize2").find("checked"), std::string::npos);
}

// Covers both sides of the limit: 201 characters are refused and exactly 200 are taken. The short
// path comes last because the final check expects it in the edit box.
TEST_F(SettingPageTest, ARecordFolderIsTakenUpToItsLengthLimit) {
    const std::wstring longest(CNEXSettingPage::kMaxFolderLength, L'a');
    struct Case {
        std::wstring chosen;
        bool taken;
    } cases[] = {{L"/" + longest, false}, {longest, true}, {L"/tmp/records", true}};
    for (const Case& c : cases) {
        // The choice is queued before the click because the click opens the folder browser, which
        // takes its answer from the script.
        BoxScript::QueueChoice({c.chosen});
        // Read before each click, so the refused folder is checked against whatever was stored
        // until then, "none" in the first round.
        const std::wstring before = Stored("NEXCamPath_%llu");
        ASSERT_EQ(UiDriver::Click(L"NEXMainWnd/SelectPath"), S_OK);
        EXPECT_EQ(Stored("NEXCamPath_%llu"), c.taken ? c.chosen : before);
    }
    EXPECT_NE(Dump(L"EditPath").find("/tmp/records"), std::string::npos);
}

// The two states are tested one after the other on the same page, so the second half also shows
// that going online enables the other controls again.
TEST_F(SettingPageTest, OfflineDisablesEveryControlAndRecordingTheCameraChoices) {
    const wchar_t* controls[] = {L"EditName",   L"RadioQuality", L"RadioOptimize", L"MsgConfig", L"BtnUnbind",
                                 L"SelectPath", L"OpenPath",     L"EditPath",      L"PathInfo"};
    auto disabled = [&](const wchar_t* name) { return Dump(name).find("disabled") != std::string::npos; };
    UiDriver::OnMain([&] { page.SetOffline(true); });
    for (const wchar_t* name : controls) EXPECT_TRUE(disabled(name)) << Util::Convert::Utf8FromWS(name);
    UiDriver::OnMain([&] {
        page.SetOffline(false);
        page.SetCameraRecording(true);
    });
    for (const wchar_t* name : controls) {
        // Picks out RadioQuality and RadioOptimize by their prefix; the other seven controls must
        // stay enabled during a recording.
        const bool radio = std::wstring(name).starts_with(L"Radio");
        EXPECT_EQ(disabled(name), radio) << Util::Convert::Utf8FromWS(name);
    }
}

}  // namespace
}  // namespace devicewnd
