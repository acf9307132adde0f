// Device message media through the plug-in: a simulated device sends voice and picture messages as
// data points with their media on the small-file server and the file server; each message is
// stored in the host's history as it arrives, its medium fetched by the media downloader through
// the engine, and the local path written back into the stored message, where a fresh query of
// the conversation finds it. Transfers run on their own threads over loopback (real time); the
// retry hour runs on the manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "apps/nexhost/engine_subscribers.h"
#include "devicewnd/device_message_content.h"
#include "devicewnd/device_message_parser.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/message_media_downloader.h"
#include "devicewnd/msg_receiver.h"
#include "devicewnd/testing/download_subscriber.h"
#include "platform/base/md5.h"
#include "platform/com/module.h"
#include "platform/host/host_identity.h"
#include "platform/host/host_subscriber.h"
#include "plugin/host_context.h"
#include "sim/backend_file_server.h"
#include "sim/backend_small_file_auth.h"
#include "sim/device_messages.h"
#include "sim/ftn_http_server.h"
#include "sim/small_file_server.h"
#include "tests/history_page.h"
#include "tests/plugin_host.h"

namespace {

using devicewnd::MessageMediaDownloader;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kDevice = 9100000007ULL;
constexpr uint32_t kBusinessId = 2201;
constexpr uint64_t kMinute = 60000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Stores every voice or picture data point as a message, as the receiver does, for this test's own
// downloader.
class MessageStore final : public host::Subscriber<NEXPushEvents> {
public:
    MessageStore() : Subscriber({L"OnRecvDataPoint"}) {}
    HRESULT OnRecvDataPoint(IMVData*, BSTR, IMVData* point) override {
        uint32_t property = 0;
        CComPtr<IMVBuffer> value;
        if (!point || FAILED(point->GetDWord("dwPropertyId", &property)) ||
            FAILED(point->GetBuf("bufValueData", &value)) || !value) {
            return S_OK;
        }
        std::unique_ptr<devicewnd::DeviceMessageContent> msg;
        if (property == sim::kVoiceMsgProperty)
            msg = devicewnd::ParseAudioMsg(value->GetData(), value->GetSize(), kDevice);
        if (property == sim::kStructMsgProperty)
            msg = devicewnd::ParseStructMsg(value->GetData(), value->GetSize(), kDevice);
        CComPtr<IMVData> bag;
        if (!msg || !msg->ToMsgData(bag)) return S_OK;
        devicewnd::SaveDeviceMsg(bag);
        arrived.push_back(bag);
        Hear(std::to_string(property));
        return S_OK;
    }
    HRESULT OnAckDataPoint(uint64_t, uint32_t, uint32_t, IMVData*) override { return S_OK; }
    HRESULT OnPushMsg(uint64_t, IMVArray*) override { return S_OK; }
    HRESULT OnSendCCDataPointAskAckResult(int32_t, uint64_t, uint32_t) override { return S_OK; }

    std::vector<CComPtr<IMVData>> arrived;  // main thread
};

// The host's class table without the message receiver, whose own downloader would report these
// tests' transfers too. The host keeps the rows for as long as it runs.
std::span<const host::PluginClassRow> RowsWithoutReceiver() {
    static const std::vector<host::PluginClassRow> rows = [] {
        std::vector<host::PluginClassRow> kept;
        for (const host::PluginClassRow& row : host::PluginClassTable()) {
            if (row.clsid != devicewnd::CNEXMsgReceiver::kClsid) kept.push_back(row);
        }
        return kept;
    }();
    return rows;
}

class MessageMediaE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        small.ServeThisProcess();
        files.SetHttpPort(http.Port());
        host.AddAccount(kAccount, kTinyId);
        host.devices.AddDevice(kDevice, {});
        IPluginContext* context = host.host->Context();
        context->SubscribeHostEvent(IID_OF(NEXPushEvents), GUID_NULL,
                                    apps::DataPointFilter(std::to_wstring(kDevice), L"*"),
                                    static_cast<NEXPushEvents*>(store.get()));
        context->SubscribeHostEvent(IID_OF(devicewnd::IMediaDownloadEvents), GUID_NULL, nullptr,
                                    static_cast<devicewnd::IMediaDownloadEvents*>(heard.get()));
        host.Start(RowsWithoutReceiver());
        host.Settle();
        tests::PluginHost::OnMain([this] { downloader = std::make_unique<MessageMediaDownloader>(); });
    }
    void TearDown() override {
        tests::PluginHost::OnMain([this] {
            downloader.reset();
            store->arrived.clear();
        });
    }

    // The stored copy of the message the device sent `index`-th.
    CComPtr<IMVData> Arrived(size_t index) {
        for (int i = 0; i < 100 && store->Heard().size() <= index; ++i) host.Settle();
        CComPtr<IMVData> bag;
        tests::PluginHost::OnMain([&] {
            if (index < store->arrived.size()) bag = store->arrived[index];
        });
        return bag;
    }
    bool Download(IMVData* msg, int32_t channel, const char* keyName, const char* key2Name, uint32_t force,
                  uint64_t& cookie) {
        bool started = false;
        tests::PluginHost::OnMain([&] {
            devicewnd::ByteString key, key2;
            devicewnd::GetMsgKey(msg, keyName, key);
            devicewnd::GetMsgKey(msg, key2Name, key2);
            started = downloader->Download(msg, channel, key, key2, force, &cookie, kBusinessId);
        });
        return started;
    }
    // A voice message of the device with `content` as its small file, once it arrived and is stored.
    CComPtr<IMVData> VoiceArrived(const std::string& content, sim::DeviceMedia& media) {
        media = sim::StageOnSmallFileServer(small, content);
        sim::SendDeviceMessage(host.devices, kDevice, sim::kVoiceMsgProperty,
                               sim::VoiceMessageBody(Now(), 2, media));
        return Arrived(0);
    }
    // Starts the voice message's download and has the server hold it; the download's cookie.
    uint64_t StartHeld(IMVData* msg) {
        small.SetHold(true);
        uint64_t cookie = 0;
        EXPECT_TRUE(Download(msg, devicewnd::kChannelMiniFile, devicewnd::kKeyAudioFileKey,
                             devicewnd::kKeyAudioFileKey2, 0, cookie));
        EXPECT_TRUE(small.WaitForHeld(1, 10000));
        return cookie;
    }
    // The engine's small-file completion of `cookie` naming `path`, as its subscribers hear it;
    // `then` runs right after, in the same turn of the main loop.
    void RaiseMiniCompletion(uint64_t cookie, const std::string& path, const std::function<void()>& then) {
        tests::PluginHost::OnMain([&] {
            std::vector<CComPtr<NEXFileTransferEvents>> sinks;
            plugin::CollectEventSubscribers(sinks, nullptr, L"OnMiniFileTransferComplete");
            CMVBSTR text(Util::Convert::Utf8ToWS(path).c_str());
            for (const auto& sink : sinks) sink->OnMiniFileTransferComplete(cookie, 0, text, nullptr);
            then();
        });
        host.Settle();
    }
    // Waits for `count` completions: HTTP takes its real time, and the transfer queues take their
    // turns on the manual clock as it follows.
    std::vector<std::string> Completions(size_t count) {
        std::vector<std::string> done;
        host.FollowRealTime([&] {
            done.clear();
            for (const std::string& line : heard->Heard()) {
                if (line.rfind("complete ", 0) == 0) done.push_back(line);
            }
            return done.size() >= count;
        });
        host.Settle();  // the history's answer to the lookup, and the save it leads to
        return done;
    }
    std::vector<CComPtr<IMVData>> Conversation() { return tests::StoredConversation(host, kDevice); }
    static std::string Text(IMVData* bag, const char* key) {
        return Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(bag, key).str());
    }
    static std::string ReceiveFolder() {
        std::string folder = Util::Convert::Utf8FromWS(plugin::EngineReceiveFolder());
        return folder.back() == '/' ? folder : folder + "/";
    }
    static uint32_t Now() { return static_cast<uint32_t>(Util::Time::GetRegulatedTime()); }

    sim::SmallFileServer small{"sim_mini"};
    tests::PluginHost host{kAccount};
    sim::SmallFileAuthService auth{host.backend, small};
    sim::FileServerService files{host.backend};
    sim::FtnHttpServer http;
    CComPtr<MessageStore> store{new MessageStore};
    CComPtr<devicewnd::testing::DownloadSubscriber> heard{new devicewnd::testing::DownloadSubscriber};
    std::unique_ptr<MessageMediaDownloader> downloader;
};

TEST_F(MessageMediaE2ETest, VoiceAndPictureArriveByteForByteAndTheirPathsAreStored) {
    std::string voice, picture;
    for (int i = 0; i < 3000; ++i) voice.push_back(static_cast<char>(i * 7));
    for (int i = 0; i < 70000; ++i) picture.push_back(static_cast<char>(i * 13 + i / 251));
    const sim::DeviceMedia voiceMedia = sim::StageOnSmallFileServer(small, voice);
    const sim::DeviceMedia pictureMedia =
        sim::StageOnFileServer(http, kDevice, "file-77", "door.jpg", picture);
    sim::SendDeviceMessage(host.devices, kDevice, sim::kVoiceMsgProperty,
                           sim::VoiceMessageBody(Now(), 4, voiceMedia));
    sim::SendDeviceMessage(
        host.devices, kDevice, sim::kStructMsgProperty,
        sim::PictureMessageBody(Now(), "Door", false, {sim::DeviceMedia::kUrl, "http://cover", ""},
                                pictureMedia));
    CComPtr<IMVData> voiceMsg = Arrived(0), pictureMsg = Arrived(1);
    ASSERT_TRUE(voiceMsg && pictureMsg);

    uint64_t voiceCookie = 0, pictureCookie = 0;
    ASSERT_TRUE(Download(voiceMsg, devicewnd::kChannelMiniFile, devicewnd::kKeyAudioFileKey,
                         devicewnd::kKeyAudioFileKey2, 0, voiceCookie));
    ASSERT_TRUE(Download(pictureMsg, devicewnd::kChannelFileKey, devicewnd::kKeyMediaFileKey,
                         devicewnd::kKeyMediaFileKey2, 0, pictureCookie));
    const std::vector<std::string> done = Completions(2);
    ASSERT_EQ(done.size(), 2u) << ::testing::PrintToString(heard->Heard());

    std::vector<CComPtr<IMVData>> stored = Conversation();
    ASSERT_EQ(stored.size(), 2u);
    if (devicewnd::GetMsgType(stored[0]) == devicewnd::kMsgTypeAudio) std::swap(stored[0], stored[1]);
    const std::string voicePath = Text(stored[1], devicewnd::kKeyAudioFilePath);
    const std::string picturePath = Text(stored[0], devicewnd::kKeyMediaFilePath);
    EXPECT_EQ(voicePath.rfind(ReceiveFolder(), 0), 0u) << voicePath;
    EXPECT_EQ(picturePath.rfind(ReceiveFolder(), 0), 0u) << picturePath;
    EXPECT_EQ(ReadFile(voicePath), voice);
    EXPECT_EQ(ReadFile(picturePath), picture);
    EXPECT_EQ(Text(stored[0], devicewnd::kKeyCoverFilePath), "");  // the URL cover is not fetched
    uint32_t voiceRand = 0, pictureRand = 0;
    devicewnd::GetMsgRand(voiceMsg, voiceRand);
    devicewnd::GetMsgRand(pictureMsg, pictureRand);
    const auto line = [](uint64_t cookie, const std::string& path, uint32_t rand) {
        return "complete " + std::to_string(cookie) + " 0 " + path + " msg=" + std::to_string(rand);
    };
    EXPECT_THAT(done, ::testing::UnorderedElementsAre(line(voiceCookie, voicePath, voiceRand),
                                                      line(pictureCookie, picturePath, pictureRand)));
}

TEST_F(MessageMediaE2ETest, AFailedKeyWaitsAnHourUnlessForced) {
    sim::DeviceMedia media;
    CComPtr<IMVData> msg = VoiceArrived("a voice clip", media);
    ASSERT_TRUE(msg);
    uint64_t cookie = 0;
    const auto start = [&](uint32_t force) {
        return Download(msg, devicewnd::kChannelMiniFile, devicewnd::kKeyAudioFileKey,
                        devicewnd::kKeyAudioFileKey2, force, cookie);
    };
    small.SetCorruptDownloads(true);  // the content no longer matches its key
    ASSERT_TRUE(start(0));
    const std::vector<std::string> failed = Completions(1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("complete " + std::to_string(cookie) + " 1 - ", 0), 0u) << failed[0];
    const size_t asked = small.Requests().size();

    host.clock->Advance(30 * kMinute);
    EXPECT_FALSE(start(0));
    EXPECT_EQ(small.Requests().size(), asked);  // the server was not asked again
    host.clock->Advance(31 * kMinute);
    ASSERT_TRUE(start(0));
    ASSERT_EQ(Completions(2).size(), 2u);
    EXPECT_FALSE(start(0));  // failed again just now

    small.SetCorruptDownloads(false);
    ASSERT_TRUE(start(1));
    const std::vector<std::string> done = Completions(3);
    ASSERT_EQ(done.size(), 3u);
    const std::vector<CComPtr<IMVData>> stored = Conversation();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(ReadFile(Text(stored[0], devicewnd::kKeyAudioFilePath)), "a voice clip");
}

TEST_F(MessageMediaE2ETest, ACompletionOutsideTheReceiveFolderFailsAndNothingIsWrittenBack) {
    sim::DeviceMedia media;
    CComPtr<IMVData> msg = VoiceArrived("held back", media);
    ASSERT_TRUE(msg);
    // A file of the host's own, outside the engine's folder.
    const std::string outside = host.dir.Path() + "/outside.amr";
    std::ofstream(outside) << "not a download";

    const uint64_t cookie = StartHeld(msg);
    RaiseMiniCompletion(cookie, outside, [] {});
    uint32_t rand = 0;
    devicewnd::GetMsgRand(msg, rand);
    EXPECT_EQ(Completions(1), std::vector<std::string>{"complete " + std::to_string(cookie) +
                                                       " 1 - msg=" + std::to_string(rand)});
    // The real download ends later; the downloader no longer knows its cookie.
    small.SetHold(false);
    const std::vector<std::string> done = Completions(2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].substr(done[1].size() - 8), "msg=null");

    const std::vector<CComPtr<IMVData>> stored = Conversation();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Text(stored[0], devicewnd::kKeyAudioFilePath), "");
    EXPECT_EQ(ReadFile(outside), "not a download");
}

// The history answers the lookup later, on the main loop: a downloader gone by then writes nothing.
TEST_F(MessageMediaE2ETest, AnAnswerAfterTheDownloaderWentWritesNothing) {
    sim::DeviceMedia media;
    CComPtr<IMVData> msg = VoiceArrived("late", media);
    ASSERT_TRUE(msg);
    const std::string inside = ReceiveFolder() + "late.amr";
    std::ofstream(inside) << "late";

    RaiseMiniCompletion(StartHeld(msg), inside, [this] { downloader.reset(); });
    EXPECT_EQ(heard->Heard().size(), 1u);  // the completion was reported before the downloader went
    const std::vector<CComPtr<IMVData>> stored = Conversation();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Text(stored[0], devicewnd::kKeyAudioFilePath), "");
    // The download itself still ends, in the engine's folder under the digest of its file id.
    small.SetHold(false);
    const auto digest =
        vx::Md5({reinterpret_cast<const uint8_t*>(media.strValue.data()), media.strValue.size()});
    const std::string landed = ReceiveFolder() + vx::ToHex(digest);
    host.FollowRealTime([&] { return ReadFile(landed) == "late"; });
    EXPECT_EQ(ReadFile(landed), "late");
}

}  // namespace
