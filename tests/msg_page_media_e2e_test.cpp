// A picture message in the messages tab against the simulated back end: its bubble starts the
// cover's and the medium's downloads (file server and small-file server), a cancel shows the error
// icon and stops the medium, a retry fetches it after all; a bubble deleted while its medium
// downloads stops that download, and what the transfer reports afterwards finds nobody. Once a
// picture or video is on disk, its buttons and menu take it to the host's viewer, opener,
// clipboard, file manager, collection and uploads, and a save copies it where the user says.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/nexhost/engine_subscribers.h"
#include "devicewnd/testing/download_subscriber.h"
#include "platform/host/shell_recorder.h"
#include "platform/host/ui/box_script.h"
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
        host.host->Context()->SubscribeHostEvent(IID_OF(NEXFileTransferEvents), GUID_NULL, nullptr,
                                                 static_cast<NEXFileTransferEvents*>(smallEnds.get()));
    }
    // The downloader's completions once `count` came: transfers run on their own threads (real
    // time); their queues take turns on the manual clock as it follows.
    std::vector<std::string> Completions(size_t count) {
        std::vector<std::string> done;
        host.FollowRealTime([&] {
            done.clear();
            for (const std::string& line : heard->Heard()) {
                if (line.rfind("complete ", 0) == 0) done.push_back(line);
            }
            return done.size() >= count;
        });
        Settle();
        return done;
    }
    // Once the engine reported the end of `count` small-file transfers, also of those the
    // downloader no longer follows.
    bool SmallFileEnds(size_t count) {
        const bool ended = host.FollowRealTime([&] { return smallEnds->Heard().size() >= count; });
        Settle();
        return ended;
    }
    // The stored path under `key` of the newest message, once it is there.
    std::string StoredPath(const char* key) {
        std::string path;
        host.FollowRealTime([&] {
            const std::vector<CComPtr<IMVData>> stored = Stored();
            if (!stored.empty()) path = Text(stored[0], key);
            return !path.empty();
        });
        Settle();
        return path;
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
    // A picture (or video) whose medium is on the small-file server; its downloaded path.
    std::string Downloaded(const std::string& bytes, bool video) {
        Send(sim::kStructMsgProperty, sim::PictureMessageBody(now, "Door", video, {sim::DeviceMedia::kUrl, "http://cover", ""},
                                                              sim::StageOnSmallFileServer(small, bytes)));
        host.clock->Advance(1000);
        return StoredPath(devicewnd::kKeyMediaFilePath);
    }
    static std::string Text(IMVData* msg, const char* key) {
        return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(msg, key).str());
    }

    sim::SmallFileServer small{"sim_mini"};
    sim::SmallFileAuthService auth{host.backend, small};
    sim::FileServerService files{host.backend};
    sim::FtnHttpServer http;
    CComPtr<devicewnd::testing::DownloadSubscriber> heard{new devicewnd::testing::DownloadSubscriber};
    CComPtr<apps::MiniFileSubscriber> smallEnds{new apps::MiniFileSubscriber};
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
    ASSERT_TRUE(SmallFileEnds(1));  // what the cancelled transfer still reports changes nothing shown
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media (error)"}));

    Operate(msg, devicewnd::OperateMsgType_Download);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media"}));
    EXPECT_EQ(ReadFile(StoredPath(devicewnd::kKeyMediaFilePath)), mediumBytes);
    EXPECT_EQ(Conversation(), (std::vector<std::string>{Clock(now), "media"}));
}

TEST_F(MsgPageMediaE2ETest, ABubbleDeletedWhileItsMediumDownloadsStopsItAndHearsNothingAfter) {
    const sim::DeviceMedia medium = sim::StageOnSmallFileServer(small, Bytes(30000, 5));
    Open();
    small.SetHold(true);
    CComPtr<IMVData> msg = SendPicture({sim::DeviceMedia::kUrl, "http://cover", ""}, medium);
    ASSERT_TRUE(msg);
    ASSERT_TRUE(small.WaitForHeld(1, 10000));
    const size_t heardBefore = heard->Heard().size();
    Operate(now, Rand(msg), devicewnd::OperateMsgType_Del);
    EXPECT_TRUE(Conversation().empty());
    EXPECT_TRUE(Shown(L"NEXMainWnd/GuideFrame"));

    small.SetHold(false);
    ASSERT_TRUE(SmallFileEnds(1));
    for (int i = 0; i < 20; ++i) host.clock->Advance(50);
    Settle();
    EXPECT_EQ(heard->Heard().size(), heardBefore) << ::testing::PrintToString(heard->Heard());
    EXPECT_TRUE(Conversation().empty());
    EXPECT_TRUE(Stored().empty());  // nothing wrote the path back into a message that is gone
}

// What each command of a downloaded picture reaches, with the medium's path.
TEST_F(MsgPageMediaE2ETest, APicturesCommandsReachTheViewerClipboardFolderCollectionUploadsAndTheSavedCopy) {
    std::ifstream icon(std::string(NEX_RESOURCES) + "/file.png", std::ios::binary);
    const std::string picture(std::istreambuf_iterator<char>(icon), {});
    Open();
    const std::string path = Downloaded(picture, false);
    ASSERT_FALSE(path.empty());
    const std::wstring wide = Util::Convert::Utf8ToWS(path);
    host::ResetShellRecords();
    ASSERT_EQ(UiDriver::Click(kView + L"/IDC_Open"), S_OK);
    ASSERT_EQ(UiDriver::Click(kView + L"/IDC_Copy"), S_OK);
    ASSERT_EQ(UiDriver::Click(kView + L"/IDC_OpenPath"), S_OK);
    ASSERT_EQ(host.host->FileUpload()->Recorded().size(), 1u);
    EXPECT_EQ(host.host->FileUpload()->Recorded()[0].path, wide);
    EXPECT_EQ(host::RecordedClipboard(), (std::vector<std::wstring>{L"file " + wide}));
    EXPECT_EQ(host::RecordedShellRequests(),
              (std::vector<host::ShellRequest>{{L"select", {wide.substr(0, wide.rfind(L'/'))}}}));

    const std::string saved = path + ".saved.png";
    ui::BoxScript::QueueChoice({Util::Convert::Utf8ToWS(saved)});
    for (const wchar_t* item : {L"Save as...", L"Collect", L"Upload to Ostrevan", L"Upload to Talvo"}) {
        ASSERT_EQ(UiDriver::RightClick(kView + L"/BubbleBackground", 4, 4), S_OK);
        ASSERT_EQ(UiDriver::ChooseMenuItem(L"menu", item), S_OK);
    }
    host.WaitRealTime([&] { return ReadFile(saved) == picture; });  // the copy runs on its own thread
    EXPECT_EQ(ReadFile(saved), picture);
    ASSERT_EQ(host.host->Collection()->Heard().size(), 1u);
    EXPECT_EQ(host.host->Collection()->Heard()[0].rfind("picture " + path + " at ", 0), 0u);
    EXPECT_EQ(host.host->Uploads()->Heard(), (std::vector<std::string>{"upload " + path}));
    EXPECT_EQ(host.host->PhotoUploads()->Heard(), (std::vector<std::string>{"photos " + path + " func 4 owner 0"}));
}

// A video plays through the opener as an argument vector; a "video" whose bytes are none is only
// shown in its folder.
TEST_F(MsgPageMediaE2ETest, AVideoOpensByArgumentVectorAndAFakeOneIsOnlyShownInItsFolder) {
    const std::string video = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16) + Bytes(4000, 3);
    Open();
    const std::string real = Downloaded(video, true);
    ASSERT_FALSE(real.empty());
    EXPECT_TRUE(Shown(kView + L"/PlayBtn"));
    host::ResetShellRecords();
    ASSERT_EQ(UiDriver::Click(kView + L"/PlayBtn"), S_OK);
    const std::wstring wide = Util::Convert::Utf8ToWS(real);
    EXPECT_EQ(host::RecordedShellRequests(), (std::vector<host::ShellRequest>{{L"open", {wide}}}));

    now += 10;
    const std::string fake = Downloaded("#!/bin/sh\necho opened\n", true);
    ASSERT_FALSE(fake.empty());
    host::ResetShellRecords();
    // The newest bubble is the last one in the view.
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> view = UiDriver::Find(kView), last, play;
        view->GetChildAt(view->GetChildCount() - 1, &last);
        ASSERT_TRUE(SUCCEEDED(last->FindChild(L"IDC_Open", IID_OF(IRDElement), play.ppv())) && play);
        CComPtr<IElementEventSource> events;
        play->QueryInterface(IID_OF(IElementEventSource), events.ppv());
        events->RaiseEvent(4099, nullptr);
    });
    const std::wstring wideFake = Util::Convert::Utf8ToWS(fake);
    EXPECT_EQ(host::RecordedShellRequests(),
              (std::vector<host::ShellRequest>{{L"select", {wideFake.substr(0, wideFake.rfind(L'/'))}}}));
}

}  // namespace
