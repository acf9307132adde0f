// A picture message in the messages tab against the simulated back end: its bubble starts the
// cover's and the medium's downloads (file server and small-file server), a cancel shows the error
// icon and stops the medium, a retry fetches it after all; a bubble deleted while its medium
// downloads stops that download, and what the transfer reports afterwards finds nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devicewnd/testing/download_subscriber.h"
#include "sim/backend_file_server.h"
#include "sim/backend_small_file_auth.h"
#include "sim/ftn_http_server.h"
#include "sim/small_file_server.h"
#include "tests/msg_page_fixture.h"

namespace {

using namespace tests;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(size_t count, int seed) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i * seed + i / 251));
    return bytes;
}

class MsgPageMediaE2ETest : public MsgPageFixture {
protected:
    void BeforeStart() override {
        small.ServeThisProcess();
        files.SetHttpPort(http.Port());
    }
    void SetUp() override {
        MsgPageFixture::SetUp();
        host.host->Context()->SubscribeHostEvent(IID_OF(devicewnd::IMediaDownloadEvents), GUID_NULL, nullptr,
                                                 static_cast<devicewnd::IMediaDownloadEvents*>(heard.get()));
    }
    // The downloader's completions once `count` came: transfers run on their own threads (real
    // time); their queues take turns on the manual clock, in steps far below any time-out.
    std::vector<std::string> Completions(size_t count, int tries = 1000) {
        std::vector<std::string> done;
        for (int i = 0; i < tries; ++i) {
            host.clock->Advance(50);
            done.clear();
            for (const std::string& line : heard->Heard()) {
                if (line.rfind("complete ", 0) == 0) done.push_back(line);
            }
            if (done.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Settle();
        return done;
    }
    // A picture the device sends now, shown a second later; its stored bag.
    CComPtr<IMVData> SendPicture(const sim::DeviceMedia& cover, const sim::DeviceMedia& media) {
        Send(sim::kStructMsgProperty, sim::PictureMessageBody(now, "Door", false, cover, media));
        host.clock->Advance(1000);
        Settle();
        const std::vector<CComPtr<IMVData>> stored = Stored();
        return stored.empty() ? nullptr : stored[0];
    }
    static uint32_t Rand(IMVData* msg) {
        uint32_t rand = 0;
        msg->GetDWord(devicewnd::kKeyRand, &rand);
        return rand;
    }
    static std::string Text(IMVData* msg, const char* key) {
        return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(msg, key).str());
    }

    sim::SmallFileServer small{"sim_mini"};
    sim::SmallFileAuthService auth{host.backend, small};
    sim::FileServerService files{host.backend};
    sim::FtnHttpServer http;
    CComPtr<devicewnd::testing::DownloadSubscriber> heard{new devicewnd::testing::DownloadSubscriber};
};

TEST_F(MsgPageMediaE2ETest, APictureFetchesCoverAndMediumAndACancelAndARetryReachTheMedium) {
    const std::string coverBytes = Bytes(5000, 7), mediumBytes = Bytes(40000, 13);
    const sim::DeviceMedia cover = sim::StageOnFileServer(http, kDevice, "file-cover", "cover.jpg", coverBytes);
    const sim::DeviceMedia medium = sim::StageOnSmallFileServer(small, mediumBytes);
    Open();
    small.SetHold(true);
    CComPtr<IMVData> msg = SendPicture(cover, medium);
    ASSERT_TRUE(msg);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media"}));
    // The cover comes while the medium is held.
    ASSERT_EQ(Completions(1).size(), 1u) << ::testing::PrintToString(heard->Heard());
    ASSERT_TRUE(small.WaitForHeld(1, 10000));
    EXPECT_EQ(ReadFile(Text(Stored()[0], devicewnd::kKeyCoverFilePath)), coverBytes);

    Operate(now, Rand(msg), devicewnd::OperateMsgType_Cancel);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media (error)"}));
    small.SetHold(false);
    Completions(2, 50);  // whatever the cancelled transfer still reports changes nothing shown
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media (error)"}));

    Operate(now, Rand(msg), devicewnd::OperateMsgType_Download);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media"}));
    std::string path;
    for (int i = 0; i < 100 && path.empty(); ++i) {
        Completions(~size_t{0}, 10);  // a while of turns, then look
        path = Text(Stored()[0], devicewnd::kKeyMediaFilePath);
    }
    EXPECT_EQ(ReadFile(path), mediumBytes);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media"}));
}

TEST_F(MsgPageMediaE2ETest, ABubbleDeletedWhileItsMediumDownloadsStopsItAndHearsNothingAfter) {
    const sim::DeviceMedia medium = sim::StageOnSmallFileServer(small, Bytes(30000, 5));
    Open();
    small.SetHold(true);
    CComPtr<IMVData> msg = SendPicture({sim::DeviceMedia::kUrl, "http://cover", ""}, medium);
    ASSERT_TRUE(msg);
    ASSERT_TRUE(small.WaitForHeld(1, 10000));
    Operate(now, Rand(msg), devicewnd::OperateMsgType_Del);
    EXPECT_TRUE(Conversation().empty());
    EXPECT_TRUE(Shown(L"NEXMainWnd/GuideFrame"));

    small.SetHold(false);
    Completions(1, 50);
    for (int i = 0; i < 20; ++i) host.clock->Advance(50);
    Settle();
    EXPECT_TRUE(Conversation().empty());
    EXPECT_TRUE(Stored().empty());  // nothing wrote the path back into a message that is gone
}

}  // namespace
