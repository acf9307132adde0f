// The device icons against nexsim's icon server over loopback, run after run over one data folder:
// what is downloaded, asked conditionally and kept, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_files.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/host_context.h"
#include "plugin/nex_config.h"
#include "plugin/plugin_helpers.h"
#include "sim/web_server.h"

namespace {

constexpr uint32_t kLamp = 1000000101;
constexpr uint32_t kCamera = 1000000202;

struct Heard {
    int32_t code;
    std::wstring url, path;
};

// An asker's listener; heard on the main loop, read there too.
class Listener final : public com::HostObject<IDeviceIconListener> {
public:
    explicit Listener(CVXEvent* any) : m_pAny(any) {}
    HRESULT OnIconDownloaded(int32_t code, BSTR url, BSTR path, IUnknown*) override {
        heard.push_back({code, url ? url : L"", path ? path : L""});
        m_pAny->Signal();
        return S_OK;
    }
    std::vector<Heard> heard;

private:
    CVXEvent* m_pAny;
};

class DeviceIconsTest : public ::testing::Test {
protected:
    DeviceIconsTest() {
        for (uint32_t product : {kLamp, kCamera}) m_web.AddIcon(product);
        vx::Settings::Instance().Set("web.icon_server", m_web.BaseUrl());
    }
    ~DeviceIconsTest() override {
        EndRun();
        vx::Settings::Instance().Clear();
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    // A run of the host over the test's data folder, with a fresh downloader.
    void StartRun() {
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        options.strStringTable = NEX_STRING_TABLE;
        m_host = std::make_unique<host::HostServices>(std::move(options));
        plugin::SetHostContext(m_host->Context());
        OnMain([&] {
            ASSERT_EQ(com::CreateInstance<plugin::CNEXDeviceIconDownloader>(nullptr, IID_OF(IDeviceIconDownloader),
                                                                             m_icons.ppv()),
                      S_OK);
            m_host->Context()->RegisterService(plugin::service::kDeviceIcon, m_icons);
        });
    }
    void EndRun() {
        if (!m_host) return;
        OnMain([&] {
            m_host->Context()->RegisterService(plugin::service::kDeviceIcon, nullptr);
            m_icons.Release();
        });
        plugin::SetHostContext(nullptr);
        m_host.reset();
    }
    // Asks for a product's icon with `listener`; the answer's path (empty when none yet).
    std::wstring Ask(uint32_t product, IDeviceIconListener* listener) {
        std::wstring answer;
        OnMain([&] {
            CMVBSTR path;
            EXPECT_EQ(plugin::BuildProductIconUrl(product), Url(product));
            EXPECT_EQ(m_icons->GetIconPath(Url(product).c_str(), nullptr, listener, &path), S_OK);
            answer = path.str();
        });
        return answer;
    }
    // Waits (real time, as a safety cap) until `listener` heard `count` notices.
    void WaitFor(Listener& listener, size_t count) {
        for (;;) {
            size_t heard = 0;
            OnMain([&] { heard = listener.heard.size(); });
            if (heard >= count) return;
            ASSERT_TRUE(m_any.Wait(20000)) << "no icon notice";
        }
    }
    // The product's icon URL as the string table makes it, pointed at the server.
    std::wstring Url(uint32_t product) const {
        const char* path = product == kLamp ? "/00/00/01/01/1000000101.png" : "/00/00/02/02/1000000202.png";
        return Util::Convert::Utf8ToWS(m_web.BaseUrl() + path);
    }
    std::wstring CacheFile(uint32_t product) const { return plugin::CNEXDeviceIconDownloader::CacheFileOf(Url(product)); }
    std::string CachedBytes(uint32_t product) {
        std::ifstream in(Util::Convert::Utf8FromWS(FS::ConvertToPureFile(CacheFile(product))), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The stored last-modified time, read during a run.
    int32_t StoredTime(uint32_t product) {
        int32_t seconds = -1;
        OnMain([&] { seconds = plugin::NEXConfig().GetInt(Util::Convert::Utf8FromWS(Url(product)).c_str(), 0); });
        return seconds;
    }
    // A run that downloads the lamp's icon, left running.
    void DownloadLampOnce() {
        StartRun();
        CComPtr<Listener> listener(new Listener(&m_any));
        Ask(kLamp, listener);
        WaitFor(*listener, 1);
        OnMain([&] { ASSERT_EQ(listener->heard[0].code, 0); });
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_icons"};
    sim::WebServer m_web;
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<IDeviceIconDownloader> m_icons;
    CVXEvent m_any;
};

TEST_F(DeviceIconsTest, EachIconIsFetchedOnceAndLaterRunsAskOnlyWhetherItChanged) {
    StartRun();
    CComPtr<Listener> first(new Listener(&m_any)), second(new Listener(&m_any)), camera(new Listener(&m_any));
    // Two devices of one product, one of another.
    EXPECT_EQ(Ask(kLamp, first), L"");
    EXPECT_EQ(Ask(kLamp, second), L"");
    EXPECT_EQ(Ask(kCamera, camera), L"");
    WaitFor(*first, 1);
    WaitFor(*camera, 1);
    OnMain([&] {
        ASSERT_EQ(first->heard.size(), 1u);
        EXPECT_EQ(first->heard[0].code, 0);
        EXPECT_EQ(first->heard[0].url, Url(kLamp));
        EXPECT_TRUE(second->heard.empty());  // dropped: the first asker speaks for the URL
    });
    EXPECT_EQ(first->heard[0].path, CacheFile(kLamp));
    EXPECT_EQ(CachedBytes(kLamp), m_web.IconBytes(kLamp));
    EXPECT_EQ(m_web.Counts(kLamp).sent, 1u);
    // Asked again in the same run: the file at once, nobody told.
    EXPECT_EQ(Ask(kLamp, second), CacheFile(kLamp));
    OnMain([&] { EXPECT_TRUE(second->heard.empty()); });
    EndRun();

    m_web.ChangeIcon(kCamera);
    StartRun();
    CComPtr<Listener> again(new Listener(&m_any));
    Ask(kLamp, again);
    Ask(kCamera, again);
    WaitFor(*again, 2);
    OnMain([&] {
        for (const Heard& h : again->heard) EXPECT_EQ(h.code, 0);
    });
    const sim::WebServer::IconCounts lamp = m_web.Counts(kLamp), cam = m_web.Counts(kCamera);
    EXPECT_EQ(lamp.sent, 1u);
    EXPECT_EQ(lamp.notModified, 1u);
    EXPECT_EQ(cam.sent, 2u);  // changed: fetched again
    EXPECT_EQ(cam.notModified, 0u);
    EXPECT_EQ(CachedBytes(kCamera), m_web.IconBytes(kCamera));
}

TEST_F(DeviceIconsTest, AFailedDownloadReportsMinusOneAndKeepsTheOldIconAndItsTime) {
    DownloadLampOnce();
    const std::string old = CachedBytes(kLamp);
    const int32_t oldTime = StoredTime(kLamp);
    ASSERT_GT(oldTime, 0);
    EndRun();
    m_web.ChangeIcon(kLamp);  // whatever comes now would replace the old icon
    struct Case {
        const char* name;
        sim::WebServer::IconMode mode;
    };
    const Case cases[] = {
        {"server error", sim::WebServer::IconMode::kFail},
        {"stalled past the time-out", sim::WebServer::IconMode::kStall},
        {"no picture", sim::WebServer::IconMode::kNotImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_web.SetIconMode(c.mode);
        StartRun();
        CComPtr<Listener> listener(new Listener(&m_any));
        const size_t failedBefore = m_web.Counts(kLamp).failed;
        Ask(kLamp, listener);
        if (c.mode == sim::WebServer::IconMode::kStall) {
            while (m_web.Counts(kLamp).failed == failedBefore) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            m_clock->Advance(30000);
        }
        WaitFor(*listener, 1);
        OnMain([&] { EXPECT_EQ(listener->heard[0].code, -1); });
        EXPECT_EQ(CachedBytes(kLamp), old);
        EXPECT_EQ(StoredTime(kLamp), oldTime);
        m_web.SetIconMode(sim::WebServer::IconMode::kNormal);  // lets a stalled answer go
        EndRun();
    }
}

TEST_F(DeviceIconsTest, ACacheFileDeletedBetweenRunsIsFetchedAgainUnconditionally) {
    DownloadLampOnce();
    EndRun();
    std::filesystem::remove(Util::Convert::Utf8FromWS(FS::ConvertToPureFile(CacheFile(kLamp))));
    StartRun();
    CComPtr<Listener> listener(new Listener(&m_any));
    Ask(kLamp, listener);
    WaitFor(*listener, 1);
    OnMain([&] { EXPECT_EQ(listener->heard[0].code, 0); });
    EXPECT_EQ(m_web.Counts(kLamp).sent, 2u);
    EXPECT_EQ(m_web.Counts(kLamp).notModified, 0u);
    EXPECT_EQ(CachedBytes(kLamp), m_web.IconBytes(kLamp));
}

TEST_F(DeviceIconsTest, ACopyThatFailsReportsMinusOneAndStoresNoTime) {
    StartRun();
    // Something in the way of the cache's partial copy: writing the cache fails, even for root.
    const std::string real = Util::Convert::Utf8FromWS(FS::ConvertToPureFile(CacheFile(kLamp)));
    std::filesystem::create_directories(real + ".part");
    CComPtr<Listener> listener(new Listener(&m_any));
    Ask(kLamp, listener);
    WaitFor(*listener, 1);
    OnMain([&] { EXPECT_EQ(listener->heard[0].code, -1); });
    EXPECT_EQ(m_web.Counts(kLamp).sent, 1u);
    EXPECT_FALSE(std::filesystem::exists(real));
    EXPECT_EQ(StoredTime(kLamp), 0);
    // The URL does not count as done: the next ask tries again.
    std::filesystem::remove(real + ".part");
    Ask(kLamp, listener);
    WaitFor(*listener, 2);
    OnMain([&] { EXPECT_EQ(listener->heard[1].code, 0); });
    EXPECT_GT(StoredTime(kLamp), 0);
}

TEST(DeviceIconFileTest, TheCacheNameIsTheHexMd5OfTheUrlsUtf16Text) {
    // md5 of the UTF-16LE bytes of the URL, by an outside tool.
    EXPECT_EQ(plugin::CNEXDeviceIconDownloader::CacheFileOf(L"http://127.0.0.1:1/00/00/00/05/5.png"),
              L"UserDataRoot:SmartDeviceIcon\\53f13dde91266d1b1e59a52ae524e8c5");
}

}  // namespace
