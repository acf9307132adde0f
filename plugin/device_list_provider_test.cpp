/*
 * Runs the device list provider inside a real HostServices, with a fake engine supplying devices
 * and products and a fake downloader standing in for icons. The fixture creates and initialises
 * the provider, registers the services and subscribes a recorder for icon notices. A test then
 * gives the engine a device list, refreshes the provider and reads the outcome back through the
 * plugin's helper functions. Whatever touches the provider goes through the host's main loop, and
 * the manual clock decides when delayed work falls due.
 */
#include "plugin/device_list_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_records.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/engine_interfaces.h"
#include "plugin/host_context.h"
#include "plugin/plugin_helpers.h"
#include "plugin/testing_fake_engine.h"

namespace {

using plugin::testing::Device;
using plugin::testing::FakeEngine;

// The icons: remembers each asker's listener, answers a path for URLs it has.
class FakeIcons final : public com::DispatchImpl<com::HostObject<IDeviceIconDownloader>> {
public:
    // No test here fills this map, so every lookup misses and icons change only when a test calls
    // the listener itself.
    std::map<std::wstring, std::wstring> have;
    CComPtr<IDeviceIconListener> listener;
    // Answers S_OK on a miss as well, leaving `path` untouched. Only the latest listener is kept,
    // which is enough as long as a single provider asks.
    HRESULT GetIconPath(const wchar_t* url, IUnknown*, IDeviceIconListener* l, BSTR* path) override {
        listener = l;
        if (auto it = have.find(url); it != have.end()) *path = SysAllocString(it->second.c_str());
        return S_OK;
    }
};

class IconUpdates final : public com::HostObject<IDeviceIconUpdateEvents> {
public:
    HRESULT OnDeviceIconUpdate(std::vector<uint32_t> uins) override {
        // Each notice is kept as its own entry, so a test can tell one notice with two devices
        // from two notices with one.
        heard.push_back(std::move(uins));
        return S_OK;
    }
    std::vector<std::vector<uint32_t>> heard;
};

// The fixture gives kHiddenStorage the same type, 9, as kStorage, so the product number itself
// must decide that it stays out of the list.
constexpr uint32_t kCamera = 1000000202, kOtherCamera = 1000000203, kStorage = 1000000404, kHiddenStorage = 1000000291,
                   kLamp = 1000000101;

class DeviceListProviderTest : public ::testing::Test {
protected:
    DeviceListProviderTest() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        // The host context has to be in place before the provider is created below.
        plugin::SetHostContext(m_host->Context());
        m_engine->products = {{kCamera, {2, L"Camera"}},
                              {kOtherCamera, {2, L"Camera two"}},
                              {kStorage, {9, L"Storage"}},
                              {kHiddenStorage, {9, L"Hidden storage"}},
                              {kLamp, {3, L"Lamp"}}};
        // The lambda also makes the ASSERT possible, since gtest's fatal assertions return from
        // the enclosing function and cannot be used directly in a constructor.
        OnMain([&] {
            ASSERT_EQ(com::CreateInstance<plugin::CNEXDeviceListProvider>(nullptr, IID_OF(IDeviceListProvider),
                                                                           m_provider.ppv()),
                      S_OK);
            m_provider.QueryInterface(m_object);
            // Init runs before the engine and icon services are registered, so it has to work
            // without them.
            m_object->Init();
            auto* context = m_host->Context();
            context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(m_engine.get()));
            context->RegisterService(plugin::service::kDeviceIcon, static_cast<IDeviceIconDownloader*>(m_icons.get()));
            context->RegisterService(plugin::service::kDeviceList, m_provider);
            context->SubscribeHostEvent(IID_OF(IDeviceIconUpdateEvents), GUID_NULL, nullptr,
                                        static_cast<IDeviceIconUpdateEvents*>(m_updates.get()));
        });
    }
    ~DeviceListProviderTest() override {
        OnMain([&] {
            m_object->Uninit();
            m_host->Context()->Clear();
        });
        plugin::SetHostContext(nullptr);
        // The bit is set without naming a host, so it would outlive this fixture. Clearing it lets
        // the next test start with storage devices hidden.
        host::SetServerControlBit(155, false);
    }
    // A failed assertion leaves only this helper or the block, and the calling test goes on.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // The listed devices after a refresh of `devices`.
    std::vector<uint64_t> Listed(std::vector<Device> devices) {
        std::vector<uint64_t> dins;
        // Refresh and read share one block, so no other main-loop task can change the list in
        // between. The result keeps the list's order, which the tests compare too.
        OnMain([&] {
            m_engine->devices = std::move(devices);
            EXPECT_EQ(m_provider->Refresh(), S_OK);
            const std::vector<plugin::DeviceItemPtr>* list = nullptr;
            const uint32_t count = plugin::GetDeviceItemList(&list);
            ASSERT_TRUE(list);
            EXPECT_EQ(count, list->size());
            for (const auto& item : *list) dins.push_back(item->m_u64Din);
        });
        return dins;
    }
    uint32_t UinOf(uint64_t din) {
        // 0 stands for not found; it cannot be mistaken for a contact number, as those start at
        // 1103.
        uint32_t uin = 0;
        OnMain([&] {
            plugin::DeviceItemPtr item;
            if (plugin::GetDeviceItem(din, item)) uin = item->m_dwUin;
        });
        return uin;
    }

    vx::ScopedManualClock m_clock;  // before the host's loops start
    vx::testing::ScopedTempDir m_dir{"nex_device_list"};
    // Declared before the COM pointers, so it is destroyed after they have released their objects.
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<FakeEngine> m_engine{new FakeEngine};
    CComPtr<FakeIcons> m_icons{new FakeIcons};
    CComPtr<IconUpdates> m_updates{new IconUpdates};
    CComPtr<IDeviceListProvider> m_provider;
    CComPtr<IPluginObject> m_object;
};

TEST_F(DeviceListProviderTest, ListedCamerasAlwaysAndStorageOnlyWhileBit155IsOn) {
    // Each dropped device fails for one reason: device 2 by its third value, device 3 by its
    // fourth. Device 8 carries 3 and 0 there and passes.
    const std::vector<Device> devices = {
        {1, kCamera},
        {2, kCamera, 2},         // not listed on the server
        {3, kCamera, 3, 2},      // only invited
        {4, kStorage},
        {5, kHiddenStorage},     // never shown
        {6, kLamp},              // neither camera nor storage
        {7, 7777},               // no product information
        {8, kOtherCamera, 3, 0}, // a member
    };
    struct Case {
        bool bit155;
        std::vector<uint64_t> shown;
    };
    // With the bit on, device 4 appears between 1 and 8, in the engine's order, while 5 stays out
    // in both cases.
    const Case cases[] = {{false, {1, 8}}, {true, {1, 4, 8}}};
    for (const Case& c : cases) {
        host::SetServerControlBit(155, c.bit155);
        EXPECT_EQ(Listed(devices), c.shown) << "bit 155 " << c.bit155;
    }
}

TEST_F(DeviceListProviderTest, ContactNumbersStartAt1103AndStayWithTheirDeviceAcrossRebuilds) {
    EXPECT_EQ(Listed({{10, kCamera}, {11, kCamera}}), (std::vector<uint64_t>{10, 11}));
    EXPECT_EQ(UinOf(10), 1103u);
    EXPECT_EQ(UinOf(11), 1104u);
    EXPECT_EQ(Listed({{11, kCamera}}), std::vector<uint64_t>{11});
    EXPECT_EQ(UinOf(10), 0u);  // only in the cache now: not found
    // Device 12 comes first in this list but gets 1105, the next unused number: numbers follow the
    // order of first sight, not the position. Devices 10 and 11 get back 1103 and 1104.
    EXPECT_EQ(Listed({{12, kCamera}, {10, kCamera}, {11, kCamera}}), (std::vector<uint64_t>{12, 10, 11}));
    EXPECT_EQ(UinOf(10), 1103u);
    EXPECT_EQ(UinOf(11), 1104u);
    EXPECT_EQ(UinOf(12), 1105u);
    OnMain([&] {
        plugin::DeviceItemPtr item;
        EXPECT_TRUE(plugin::GetDeviceItemById(1105, item));
        EXPECT_EQ(item->m_u64Din, 12u);
    });
}

TEST_F(DeviceListProviderTest, DisplayNamesPreferTheRemarkThenTheProductThenTheDevice) {
    // The product name is emptied before the refresh, so devices 22 and 23 fall through to the
    // device's own name.
    m_engine->products[kOtherCamera].second = L"";
    Listed({{20, kCamera, 3, 1, L"own", L"remark"}, {21, kCamera, 3, 1, L"own"}, {22, kOtherCamera, 3, 1, L"own"},
            {23, kOtherCamera}});
    OnMain([&] {
        struct Case {
            uint64_t din;
            const wchar_t* name;
        };
        // 20 has all three names and shows the remark; 21 has no remark, so the product's name
        // beats its own; 22 has only its own left; 23 has none; 99 is not listed. The last two
        // give an empty string.
        const Case cases[] = {{20, L"remark"}, {21, L"Camera"}, {22, L"own"}, {23, L""}, {99, L""}};
        for (const Case& c : cases) EXPECT_EQ(plugin::GetDeviceDisplayName(c.din), c.name) << c.din;
    });
}

TEST_F(DeviceListProviderTest, AnIconNoticeUpdatesAndAnnouncesExactlyTheDevicesOfItsUrl) {
    // Lets storage device 31 into the list, where it takes number 1104 between the cameras' 1103
    // and 1105.
    host::SetServerControlBit(155, true);
    Listed({{30, kCamera}, {31, kStorage}, {32, kCamera}, {33, kOtherCamera, 3, 1, L"", L"", 20}});
    OnMain([&] {
        plugin::DeviceItemPtr storage;
        ASSERT_TRUE(plugin::GetDeviceItem(31, storage));
        EXPECT_EQ(storage->GetIconPath(), L"NEXres:NASDefault40.png");
        EXPECT_EQ(m_provider->GetItemCount(1), 3u);  // 33 is offline
        std::vector<uint32_t> online;
        m_provider->GetItemUins(online, 1);
        EXPECT_EQ(online, (std::vector<uint32_t>{1103, 1104, 1105}));

        // The provider handed this listener over when it asked for icons during the refresh.
        ASSERT_TRUE(m_icons->listener);
        // Built with the plugin's own helper, so it matches the URL of the camera items exactly.
        const CMVBSTR camera(plugin::BuildProductIconUrl(kCamera).c_str()), elsewhere(L"http://x/none.png"),
            path(L"UserDataRoot:SmartDeviceIcon\\cam");
        struct Case {
            const char* name;
            int32_t code;
            BSTR url;
            std::vector<std::vector<uint32_t>> heard;
        };
        // The last case expects a single notice naming both 1103 and 1105. Storage 1104 and the
        // other camera have different URLs and are left out.
        const Case cases[] = {
            {"failed", -1, camera, {}},
            {"no item has the URL", 0, elsewhere, {}},
            {"both cameras of the product", 0, camera, {{1103, 1105}}},
        };
        for (const Case& c : cases) {
            // The recorder only ever appends, so each case starts from an empty one.
            m_updates->heard.clear();
            m_icons->listener->OnIconDownloaded(c.code, c.url, path, nullptr);
            EXPECT_EQ(m_updates->heard, c.heard) << c.name;
        }
        plugin::DeviceItemPtr first, other;
        plugin::GetDeviceItem(30, first);
        plugin::GetDeviceItem(33, other);
        EXPECT_EQ(first->GetIconPath(), L"UserDataRoot:SmartDeviceIcon\\cam");
        EXPECT_EQ(other->GetIconPath(), L"NEXres:Default40.png");
        // GetDeviceIconPath reads the list; a device it does not have gets the skin's default.
        EXPECT_EQ(plugin::GetDeviceIconPath(30), L"UserDataRoot:SmartDeviceIcon\\cam");
        EXPECT_EQ(plugin::GetDeviceIconPath(99), L"NEXres:Default40.png");

        // The fake downloader still holds the listener after this, so the same successful notice
        // as before can be sent and must be dropped.
        m_object->Uninit();  // later notices reach nobody
        m_updates->heard.clear();
        m_icons->listener->OnIconDownloaded(0, camera, path, nullptr);
        EXPECT_TRUE(m_updates->heard.empty());
        // The fixture's destructor calls Uninit again, so the object is initialised once more to
        // keep the calls paired.
        m_object->Init();
    });
}

TEST_F(DeviceListProviderTest, TheFirstNonEmptyListIsReportedOncePerDevice) {
    const auto reportsOf = [] {
        size_t n = 0;
        for (const auto& r : host::RecordedReports()) n += r.dwOperation == 134239705;
        return n;
    };
    // An empty list must not use up the one-time report.
    Listed({});
    EXPECT_EQ(reportsOf(), 0u);
    Listed({{40, kCamera}, {41, kCamera}});
    EXPECT_EQ(reportsOf(), 2u);
    // Device 42 joins after the first non-empty list was reported, so the count stays at 2.
    Listed({{40, kCamera}, {41, kCamera}, {42, kCamera}});
    EXPECT_EQ(reportsOf(), 2u);
    // The report takes a listed device's product when the caller gives none.
    OnMain([&] { plugin::ReportDeviceEvent(40, 1, 0, CMVBSTR()); });
    EXPECT_EQ(host::RecordedReports().back().dwProductId, kCamera);
}

TEST_F(DeviceListProviderTest, AnUpdateRequestAsksTheEngineThreeSecondsLaterOnTheMainLoop) {
    const uint64_t tasksBefore = Util::Misc::LogTaskStartCount();
    OnMain([] { plugin::RequestDeviceListUpdate(); });
    // At 2999 ms nothing may have been asked; the one further millisecond reaches the 3000 ms
    // delay.
    m_clock->Advance(2999);
    OnMain([&] { EXPECT_EQ(m_engine->calls, ""); });
    m_clock->Advance(1);
    // The order counts as well: the list is asked for first, then the status.
    OnMain([&] { EXPECT_EQ(m_engine->calls, "list status "); });
    EXPECT_GT(Util::Misc::LogTaskStartCount(), tasksBefore);  // run between the host's task marks
}

}  // namespace
