// The host's image cache against nexsim's icon server over loopback: a picture is fetched once for
// every asker, kept and answered at once afterwards; what is no picture is not kept.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/host_object.h"
#include "platform/host/host_files.h"
#include "platform/host/host_services.h"
#include "platform/host/message_loop.h"
#include "sim/web_server.h"

namespace {

// Runs the image cache inside a HostServices object with a temporary data folder and a local web
// server that counts what it sends. The fixture asks the cache on the main loop, where the sinks
// also collect their answers, while the test thread blocks on one shared event and reads the sinks
// again after a wake. The tests then compare return codes, heard answers, the cached file and the
// server's count.
constexpr uint32_t kLamp = 1000000101;

// Heard on the main loop, read there too.
class Sink final : public com::HostObject<IImageCacheSink> {
public:
    explicit Sink(CVXEvent* any) : m_pAny(any) {}
    HRESULT OnImageCached(int32_t error, uint32_t, const wchar_t* path) override {
        // One string holds both values: error 0 gives "0 " and the path, error -1 with an empty
        // path gives "-1 ". It is stored before the signal so that a woken waiter finds it.
        heard.push_back(std::to_wstring(error) + L" " + path);
        m_pAny->Signal();
        return S_OK;
    }
    std::vector<std::wstring> heard;

private:
    CVXEvent* m_pAny;
};

class ImageCacheTest : public ::testing::Test {
protected:
    ImageCacheTest() {
        m_web.AddIcon(kLamp);
        host::HostServices::Options options;
        options.strDataFolder = m_dir.Path();
        m_host = std::make_unique<host::HostServices>(std::move(options));
        EXPECT_EQ(m_host->Context()->QueryHostService(IImageCacheService::kIid, IID_OF(IImageCacheService),
                                                      m_cache.ppv()),
                  S_OK);
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }

    // The directories are the last eight digits of kLamp in pairs, 1000000101 giving 00/00/01/01;
    // the path is written out, so it must change together with kLamp.
    std::wstring Url() const { return Util::Convert::Utf8ToWS(m_web.BaseUrl() + "/00/00/01/01/1000000101.png"); }
    // The lookup's answer and path, on the main loop.
    std::pair<HRESULT, std::wstring> AskHere(const std::wstring& url, IImageCacheSink* sink) {
        CMVBSTR path;
        const HRESULT hr = m_cache->GetImage(url.c_str(), 0, sink, &path);
        return {hr, path.str()};
    }
    std::pair<HRESULT, std::wstring> Ask(const std::wstring& url, IImageCacheSink* sink) {
        std::pair<HRESULT, std::wstring> answer;
        OnMain([&] { answer = AskHere(url, sink); });
        return answer;
    }
    void WaitFor(Sink& sink, size_t count) {
        for (;;) {
            // Counting comes before waiting because the sinks share one event: a wake may belong
            // to the other sink, and the awaited answer may already be there. The 20000 limits
            // each wait, not the loop as a whole.
            size_t heard = 0;
            OnMain([&] { heard = sink.heard.size(); });
            if (heard >= count) return;
            ASSERT_TRUE(m_any.Wait(20000)) << "no image answer";
        }
    }
    std::string Cached() const {
        // A file that does not exist reads as an empty string, just as an empty file does.
        std::ifstream in(Util::Convert::Utf8FromWS(FS::ConvertToPureFile(host::ImageCache::CachePath(Url()))),
                         std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_image_cache"};
    sim::WebServer m_web;
    // Members are destroyed in reverse order: the cache pointer is released before the host, and
    // the host ends before the web server, the folder and the clock.
    std::unique_ptr<host::HostServices> m_host;
    CComPtr<IImageCacheService> m_cache;
    CVXEvent m_any;
};

TEST_F(ImageCacheTest, APictureIsFetchedOnceForEveryAskerAndAnsweredAtOnceAfterwards) {
    CComPtr<Sink> first(new Sink(&m_any)), second(new Sink(&m_any));
    // Both in one turn of the main loop, where the fetch ends: it cannot have ended in between.
    OnMain([&] {
        EXPECT_EQ(AskHere(Url(), first), std::make_pair(S_FALSE, std::wstring()));
        EXPECT_EQ(AskHere(Url(), second), std::make_pair(S_FALSE, std::wstring()));
    });
    WaitFor(*first, 1);
    WaitFor(*second, 1);
    const std::wstring path = host::ImageCache::CachePath(Url());
    OnMain([&] {
        EXPECT_EQ(first->heard, std::vector<std::wstring>{L"0 " + path});
        EXPECT_EQ(second->heard, std::vector<std::wstring>{L"0 " + path});
    });
    EXPECT_EQ(m_web.Counts(kLamp).sent, 1u);
    EXPECT_EQ(Cached(), m_web.IconBytes(kLamp));
    // No sink is needed here, as S_OK brings the path in the call itself.
    EXPECT_EQ(Ask(Url(), nullptr), std::make_pair(S_OK, path));
    EXPECT_EQ(m_web.Counts(kLamp).sent, 1u);
}

TEST_F(ImageCacheTest, WhatIsNoPictureOrNotOnTheWebIsNotKept) {
    m_web.SetIconMode(sim::WebServer::IconMode::kNotImage);
    CComPtr<Sink> sink(new Sink(&m_any));
    Ask(Url(), sink);
    WaitFor(*sink, 1);
    OnMain([&] { EXPECT_EQ(sink->heard, std::vector<std::wstring>{L"-1 "}); });
    EXPECT_TRUE(Cached().empty());
    // Asked again, it is fetched again.
    EXPECT_EQ(Ask(Url(), nullptr).first, S_FALSE);
    // These URLs are refused in the call itself, with E_INVALIDARG and no path, even though a sink
    // is given.
    for (const wchar_t* url : {L"file:///etc/passwd", L"ftp://127.0.0.1/x.png", L""}) {
        EXPECT_EQ(Ask(url, sink), std::make_pair(E_INVALIDARG, std::wstring())) << url;
    }
}

}  // namespace
