/*
 * Drives MessageMediaDownloader against a fake engine, a history database in a temporary folder
 * and a manually advanced clock. A test starts a download, plays the engine by raising its
 * transfer events with the download's cookie, and compares the strings the listener recorded.
 * Accepted engine downloads are numbered from 1 within a test and a refused start uses no number,
 * so the cookies in later steps depend on the starts before them.
 */
#include "devicewnd/message_media_downloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devicewnd/device_message_content.h"
#include "devicewnd/device_msg_history.h"
#include "devicewnd/testing/download_subscriber.h"
#include "devicewnd/testing/fake_engine.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_context.h"
#include "platform/host/host_files.h"
#include "platform/host/message_history.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

constexpr uint64_t kDin = 4242;
constexpr uint64_t kMinute = 60000;

ByteString Key(const std::string& text) { return ByteString(text.begin(), text.end()); }

class MessageMediaDownloaderTest : public ::testing::Test {
protected:
    // The order matters: services and listener go into the context, the context becomes the
    // current one, and the downloader is made last. If an ASSERT fails here the test body is
    // skipped, but TearDown still runs.
    void SetUp() override {
        host::SetHostDataFolder(dir.Path());
        std::filesystem::create_directories(recv);
        context->RegisterService(plugin::service::kNEXEngine, static_cast<INEXEngine*>(engine.get()));
        // Without loops the history answers at once.
        history = host::MessageHistory::Open(dir.Path() + "/history.db");
        ASSERT_TRUE(history);
        context->RegisterService(plugin::service::kHistory, static_cast<IHistoryService*>(history.get()));
        host::SetMessageHistory(history);
        context->SubscribeHostEvent(IID_OF(IMediaDownloadEvents), GUID_NULL, nullptr,
                                    static_cast<IMediaDownloadEvents*>(heard.get()));
        plugin::SetHostContext(context);
        downloader = std::make_unique<MessageMediaDownloader>();
    }
    void TearDown() override {
        // The downloader goes while its context and history are still current. Clearing the two
        // process-wide pointers then keeps this test's objects out of the next one.
        downloader.reset();
        host::SetMessageHistory(nullptr);
        plugin::SetHostContext(nullptr);
    }

    CComPtr<IMVData> Voice(const std::string& key, uint32_t rand = 7) {
        AudioMessageContent voice(kDin);
        voice.bufFileKey = Key(key);
        voice.dwRand = rand;
        CComPtr<IMVData> bag;
        voice.ToMsgData(bag);
        return bag;
    }
    bool Start(IMVData* msg, const std::string& key, uint32_t force = 0, int32_t channel = kChannelFileKey) {
        uint64_t cookie = 0;
        return downloader->Download(msg, channel, Key(key), Key("k2"), force, &cookie, 2201);
    }
    // Every subscriber of the engine's transfer events hears the call, as the engine raises it.
    void Engine(const wchar_t* method, const std::function<void(NEXFileTransferEvents*)>& call) {
        // The list holds references of its own, so a subscriber let go during the calls stays
        // valid until the loop ends.
        std::vector<CComPtr<NEXFileTransferEvents>> sinks;
        plugin::CollectEventSubscribers(sinks, nullptr, method);
        for (const auto& sink : sinks) call(sink.get());
    }
    void CompleteWith(uint64_t cookie, int32_t result, const std::string& path) {
        CComPtr<IMVData> transfer;
        Util::Data::CreateMVData(&transfer);
        transfer->SetStr("strFilePath", Util::Convert::Utf8ToWS(path).c_str());
        Engine(L"OnTransferComplete",
               [&](NEXFileTransferEvents* s) { s->OnTransferComplete(cookie, result, transfer); });
    }
    // Writes a real file, because a completion whose path leads to no file is reported as a
    // failure.
    std::string Received(const std::string& name) {
        const std::string path = recv + name;
        std::ofstream(path) << "media";
        return path;
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir{"nex_media"};
    // Initialised from dir, so it must stay declared below it.
    const std::string recv = dir.Path() + "/UserData/FileRecv/NEXFile/";
    CComPtr<testing::FakeEngine> engine{new testing::FakeEngine};
    CComPtr<host::MessageHistory> history;
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<testing::DownloadSubscriber> heard{new testing::DownloadSubscriber};
    std::unique_ptr<MessageMediaDownloader> downloader;
};

// The hour runs from the moment a failure is noted: refused at 30 minutes, accepted at 61. The
// forced start in between has not ended, so it does not renew the hour.
TEST_F(MessageMediaDownloaderTest, AFailedKeyWaitsAnHourUnlessForcedAndResult32BlocksNothing) {
    CComPtr<IMVData> msg = Voice("K");
    ASSERT_TRUE(Start(msg, "K"));
    CompleteWith(1, 5, "");
    // The listener gets 1 for a failure whatever number the engine gave, here 5, and "-" where
    // there is no path.
    EXPECT_EQ(heard->Heard().back(), "complete 1 1 - msg=7");

    clock->Advance(30 * kMinute);
    EXPECT_FALSE(Start(msg, "K"));
    EXPECT_EQ(engine->calls.size(), 1u);  // the engine was not asked
    EXPECT_TRUE(Start(msg, "K", 1));      // forced: cookie 2
    clock->Advance(31 * kMinute);
    EXPECT_TRUE(Start(msg, "K"));  // 61 minutes after the failure: cookie 3
    EXPECT_EQ(engine->calls.size(), 3u);

    // Reported to the listener as a failure, yet not remembered against the key, so the unforced
    // start that follows goes through.
    CompleteWith(3, MessageMediaDownloader::kResultNotRecorded, "");
    EXPECT_EQ(heard->Heard().back(), "complete 3 1 - msg=7");
    ASSERT_TRUE(Start(msg, "K"));  // cookie 4
    CompleteWith(4, 5, "");
    EXPECT_FALSE(Start(msg, "K"));
    // A success forgets the failure.
    ASSERT_TRUE(Start(msg, "K", 1));  // cookie 5
    // The clock has not moved since cookie 4 failed, so the unforced start below depends on this
    // success having removed that entry.
    CompleteWith(5, 0, Received("k.amr"));
    EXPECT_TRUE(Start(msg, "K"));
}

// The small-file channel cannot be stopped, and a stopped file-server transfer still reports its end:
// neither reaches the download event, nor blocks the key.
TEST_F(MessageMediaDownloaderTest, ACancelledDownloadReportsNothingAfter) {
    CComPtr<IMVData> msg = Voice("K");
    ASSERT_TRUE(Start(msg, "K"));                       // cookie 1
    ASSERT_TRUE(Start(msg, "S", 0, kChannelMiniFile));  // cookie 2
    EXPECT_TRUE(downloader->Cancel(1));
    EXPECT_TRUE(downloader->Cancel(2));
    Engine(L"OnTransferProgress", [](NEXFileTransferEvents* s) { s->OnTransferProgress(1, 50, 200); });
    CompleteWith(1, MessageMediaDownloader::kResultNotRecorded, "");
    // Engine calls the subscribers before it returns, so the lambda can hold this local string by
    // reference.
    CMVBSTR path(Util::Convert::Utf8ToWS(Received("s.jpg")).c_str());
    Engine(L"OnMiniFileTransferComplete",
           [&](NEXFileTransferEvents* s) { s->OnMiniFileTransferComplete(2, 0, path, nullptr); });
    EXPECT_TRUE(heard->Heard().empty()) << ::testing::PrintToString(heard->Heard());

    // Unforced, and completed in full: the record then holds cookie 3 alone, so cancelling
    // silences a cookie and not the key it was started for.
    ASSERT_TRUE(Start(msg, "K"));  // cookie 3
    CompleteWith(3, 0, Received("k.amr"));
    EXPECT_EQ(heard->Heard(), (std::vector<std::string>{"complete 3 0 " + recv + "k.amr msg=7"}));
}

TEST_F(MessageMediaDownloaderTest, FailuresOlderThanAnHourAreDroppedWhenANewOneIsNoted) {
    CComPtr<IMVData> msg = Voice("A");
    // Forced, so that a key already blocked can fail again. A failing ASSERT leaves just the
    // lambda, not the test around it.
    const auto fail = [&](const std::string& key) {
        ASSERT_TRUE(Start(msg, key, 1));
        CompleteWith(engine->u64LastCookie, 5, "");
    };
    fail("A");
    clock->Advance(59 * kMinute);
    fail("B");
    EXPECT_EQ(downloader->GetFailedKeyCount(), 2u);
    clock->Advance(2 * kMinute);  // A failed 61 minutes ago, B 2 minutes ago
    // Noting C clears out A and leaves B and C. The refusal of B below shows that the right entry
    // went.
    fail("C");
    EXPECT_EQ(downloader->GetFailedKeyCount(), 2u);
    EXPECT_FALSE(Start(msg, "B"));
    fail("B");  // a key noted again drops nothing
    EXPECT_EQ(downloader->GetFailedKeyCount(), 2u);
}

TEST_F(MessageMediaDownloaderTest, ProgressIsTheFractionDoneAndZeroWithoutATotal) {
    CComPtr<IMVData> msg = Voice("K");
    ASSERT_TRUE(Start(msg, "K"));
    // 50 of 200 gives 0.25; the same 50 with a total of 0 gives 0.00 instead of a division by
    // zero.
    Engine(L"OnTransferProgress", [](NEXFileTransferEvents* s) { s->OnTransferProgress(1, 50, 200); });
    Engine(L"OnTransferProgress", [](NEXFileTransferEvents* s) { s->OnTransferProgress(1, 50, 0); });
    // Cookie 9 was not started here, so its 3 of 4 is passed on as 0.75 without a message.
    Engine(L"OnMiniFileTransferProgress",
           [](NEXFileTransferEvents* s) { s->OnMiniFileTransferProgress(9, 3, 4); });
    EXPECT_EQ(heard->Heard(), (std::vector<std::string>{"progress 1 0.25 msg=7", "progress 1 0.00 msg=7",
                                                        "progress 9 0.75 msg=null"}));
}

TEST_F(MessageMediaDownloaderTest, EachChannelTakesItsRoad) {
    StructMessageContent picture(kDin);
    // Two different keys, so that the engine's cover flag shows which one a request matched:
    // "cover" gives cover=1, "media" gives cover=0.
    picture.bufCoverFileKey = Key("cover");
    picture.bufMediaFileKey = Key("media");
    CComPtr<IMVData> msg;
    picture.ToMsgData(msg);
    uint64_t cookie = 0;
    EXPECT_TRUE(downloader->Download(msg, kChannelFileKey, Key("cover"), {}, 0, &cookie, 0));
    EXPECT_EQ(cookie, 1u);
    EXPECT_TRUE(downloader->Download(msg, kChannelFileKey, Key("media"), {}, 0, &cookie, 0));
    EXPECT_TRUE(downloader->Download(msg, kChannelMiniFile, Key("file-id"), Key("check"), 0, &cookie, 2201));
    EXPECT_EQ(cookie, 3u);
    // A marker value: a URL download is accepted but leaves the caller's cookie untouched and adds
    // no call to the engine's list.
    cookie = 77;
    EXPECT_TRUE(downloader->Download(msg, kChannelUrl, Key("http://x"), {}, 0, &cookie, 0));
    EXPECT_EQ(cookie, 77u);
    EXPECT_TRUE(downloader->Cancel(3));
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"ftn cover cover=1", "ftn media cover=0",
                                                       "mini file-id 2201 check", "cancel 3"}));
    EXPECT_TRUE(heard->Heard().empty());  // a URL raises nothing

    EXPECT_FALSE(downloader->Download(nullptr, kChannelFileKey, Key("media"), {}, 0, &cookie, 0));
    EXPECT_FALSE(downloader->Download(msg, kChannelFileKey, {}, {}, 0, &cookie, 0));
    engine->bRefuse = true;
    EXPECT_FALSE(downloader->Download(msg, kChannelMiniFile, Key("file-id"), {}, 0, &cookie, 2201));
    context->RegisterService(plugin::service::kNEXEngine, nullptr);
    EXPECT_FALSE(downloader->Download(msg, kChannelFileKey, Key("media"), {}, 0, &cookie, 0));
}

TEST_F(MessageMediaDownloaderTest, OnlyAFileInsideTheReceiveFolderIsASuccess) {
    namespace fs = std::filesystem;
    const std::string outside = dir.Path() + "/outside.amr";
    std::ofstream(outside) << "x";
    // A sibling whose name begins with the receive folder's name: a text comparison without the
    // closing slash would take it for inside.
    fs::create_directories(dir.Path() + "/UserData/FileRecv/NEXFile2");
    std::ofstream(dir.Path() + "/UserData/FileRecv/NEXFile2/n.amr") << "x";
    // The link's own path is inside the folder but its target is not, so the path must be resolved
    // before it is judged.
    fs::create_symlink(outside, recv + "link.amr");
    fs::create_directories(recv + "sub");
    // The engine reports result 0 in each case, so the path alone decides. Three steps up from
    // UserData/FileRecv/NEXFile/ lead back to the temporary folder, where outside.amr exists: that
    // refusal is about the place, not about a missing file.
    struct Case {
        std::string path;
        bool mini;
        bool success;
    } cases[] = {
        {Received("in.amr"), false, true},
        {Received("in2.amr"), true, true},
        {outside, true, false},
        {outside, false, false},
        {recv + "link.amr", true, false},
        {recv + "../../../outside.amr", true, false},
        {dir.Path() + "/UserData/FileRecv/NEXFile2/n.amr", false, false},
        {recv + "missing.amr", true, false},
        {recv + "sub", true, false},
        {recv, true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        const std::string key = "key:" + c.path;
        CComPtr<IMVData> msg = Voice(key);
        // Forced because the outside path occurs twice, once per completion event, and gives the
        // same key; the first failure would block the second case.
        ASSERT_TRUE(Start(msg, key, 1));
        const uint64_t cookie = engine->u64LastCookie;
        if (c.mini) {
            CMVBSTR path(Util::Convert::Utf8ToWS(c.path).c_str());
            Engine(L"OnMiniFileTransferComplete", [&](NEXFileTransferEvents* s) {
                s->OnMiniFileTransferComplete(cookie, 0, path, nullptr);
            });
        } else {
            CompleteWith(cookie, 0, c.path);
        }
        const std::string expected = c.success ? " 0 " + c.path : " 1 -";
        EXPECT_EQ(heard->Heard().back(), "complete " + std::to_string(cookie) + expected + " msg=7")
            << c.path;
        EXPECT_EQ(Start(msg, key), c.success) << c.path;  // a refused path counts as a failure
    }
}

TEST_F(MessageMediaDownloaderTest, EventsOfUnknownCookiesCarryNoMessageAndADestroyedDownloaderHearsNothing) {
    CompleteWith(40, 5, "");
    EXPECT_EQ(heard->Heard().back(), "complete 40 1 - msg=null");
    downloader.reset();
    CompleteWith(41, 5, "");
    EXPECT_EQ(heard->Heard().size(), 1u);
}

// The stored messages of the device, newest first.
class StoredMessages final : public com::HostObject<IHistoryAnswerSink> {
public:
    // Runs inside the query call, as this history answers without a loop, so the messages can be
    // read once the query returns. Answers add up, hence a new sink for each query.
    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        CComPtr<IMVArray> bags;
        if (code != kMessages || FAILED(data->GetArray("pDataInfoList", &bags))) return E_FAIL;
        for (uint32_t i = 0; i < bags->GetCount(); ++i) {
            CComPtr<IMVData> bag;
            bags->GetItem(i, &bag);
            messages.push_back(bag);
        }
        return S_OK;
    }
    std::vector<CComPtr<IMVData>> messages;
};

// The requested key is compared with the keys in the message. "X" matches none and a text has
// none, so those downloads succeed without a path being stored.
TEST_F(MessageMediaDownloaderTest, ASuccessWritesItsPathUnderTheKeyItWasAskedFor) {
    StructMessageContent picture(kDin);
    picture.bufCoverFileKey = Key("C");
    picture.bufMediaFileKey = Key("M");
    AudioMessageContent voice(kDin);
    voice.bufFileKey = Key("A");
    TextMessageContent text(kDin);
    struct Case {
        const DeviceMessageContent* msg;
        const char* key;
        const char* written;  // the path key that holds the path afterwards, or none
    } cases[] = {
        {&voice, "A", kKeyAudioFilePath},
        {&picture, "M", kKeyMediaFilePath},
        {&picture, "C", kKeyCoverFilePath},
        {&picture, "X", nullptr},
        {&voice, "X", nullptr},
        {&text, "A", nullptr},
    };
    // Reading back all three for each case catches a path stored under the wrong key as well as a
    // missing one.
    const char* pathKeys[] = {kKeyAudioFilePath, kKeyMediaFilePath, kKeyCoverFilePath};
    uint32_t time = 100;
    for (const Case& c : cases) {
        // Time is part of a message's place in the history. Three cases share the picture object
        // and would overwrite one stored message without a new time; the six cases get 101 to 106.
        // The cast is allowed because the objects themselves are not const.
        const_cast<DeviceMessageContent*>(c.msg)->dwTime = ++time;  // a message of its own each time
        CComPtr<IMVData> bag;
        ASSERT_TRUE(c.msg->ToMsgData(bag));
        SaveDeviceMsg(bag);
        ASSERT_TRUE(Start(bag, c.key, 1));
        const std::string path = Received(std::to_string(time));
        CompleteWith(engine->u64LastCookie, 0, path);

        CComPtr<StoredMessages> stored(new StoredMessages);
        ASSERT_TRUE(QueryDeviceHistory(kDin, MakeHistoryPos(c.msg->dwTime, c.msg->dwRand), 1, 1, stored));
        ASSERT_EQ(stored->messages.size(), 1u) << c.key;
        for (const char* pathKey : pathKeys) {
            const std::string value =
                Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(stored->messages[0], pathKey).str());
            // c.written is tested first because a std::string cannot be made from a null pointer.
            EXPECT_EQ(value, c.written && std::string(c.written) == pathKey ? path : "")
                << c.key << " " << pathKey;
        }
    }
    // One stored message per message: the write-backs replaced theirs.
    CComPtr<StoredMessages> all(new StoredMessages);
    ASSERT_TRUE(QueryDeviceHistory(kDin, ~0ULL, ~0u, 1, all));
    EXPECT_EQ(all->messages.size(), std::size(cases));

    // A message the history does not hold gets nothing stored.
    AudioMessageContent unsaved(kDin);
    // Lies below the times 101 to 106 used above, so this message cannot be taken for a stored
    // one.
    unsaved.dwTime = 1;
    CComPtr<IMVData> bag;
    unsaved.ToMsgData(bag);
    ASSERT_TRUE(Start(bag, "U", 1));
    // The download ends well, but the write-back finds no message to replace and adds none, so the
    // count stays at six.
    CompleteWith(engine->u64LastCookie, 0, Received("u"));
    CComPtr<StoredMessages> after(new StoredMessages);
    ASSERT_TRUE(QueryDeviceHistory(kDin, ~0ULL, ~0u, 1, after));
    EXPECT_EQ(after->messages.size(), std::size(cases));
}

}  // namespace
}  // namespace devicewnd
