/*
 * Drives the big-data channel with a scripted link and a manual clock, and checks both what goes
 * out and what comes back. A test sets the link's answers with Answer, starts downloads on the
 * main loop through OnMain, then runs another turn so that the replies can reach the Sink, which
 * turns them into lines for comparison. Waiting is simulated by moving the clock, so the timeout
 * case takes no real time. The link's records of requests are guarded by a mutex, while the sink's
 * lines belong to the main loop.
 */
#include "platform/host/big_data_download.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/host/message_loop.h"

namespace {

class Sink final : public com::HostObject<IBigDataEvents> {
public:
    HRESULT OnData(IMVData* reply, uint16_t, uint32_t result) override {
        // Stays 0 when the reply carries no int64_ret. The value is read unsigned and printed
        // signed, so 0xFFFFFFFFFFFFFFFE shows as -2.
        uint64_t ret = 0;
        reply->GetUInt64("int64_ret", &ret);
        heard.push_back(std::to_string(result) + " " + std::to_string(static_cast<int64_t>(ret)) + " [" +
                        Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(reply, "str_rspdata").str()) +
                        "] [" +
                        Util::Convert::Utf8FromWS(Util::Data::GetMVDataStr(reply, "str_errmsg").str()) + "]");
        // Once false it stays false, so a single call on another thread is still seen at the end
        // of the test.
        onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        return S_OK;
    }
    std::vector<std::string> heard;  // main loop only
    bool onMain = true;
};

// Fills the keys of a complete request, with `text` as its data. The values are arbitrary but
// distinct, so that the byte comparison in the first test can tell a swapped or missing field.
CComPtr<IMVData> Record(const wchar_t* text) {
    CComPtr<IMVData> request, data;
    Util::Data::CreateMVData(&request);
    Util::Data::CreateMVData(&data);
    data->SetStr("str_reqdata", text);
    const uint8_t skey[] = {0x4B, 0x45};
    request->SetWord("wServiceType", 3);
    request->SetDWord("dwCommand", 0x51C);
    request->SetBuf("pSkeyBuf", skey, 2);
    request->SetStr("bsReqProtoMsgName", L"Q");
    request->SetData("pReqProtoMsgData", data);
    request->SetStr("bsRspProtoMsgName", L"R");
    return request;
}

class BigDataDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { Util::Misc::InitAsyncMsgLoops(false); }
    void TearDown() override {
        // The channel goes first, while the loops it works with still run.
        channel.reset();
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // A link that answers the requests with `answers` in turn (nothing once they are used up).
    void Answer(std::vector<std::optional<std::vector<uint8_t>>> answers) {
        channel = std::make_unique<host::BigDataChannel>(
            [this, answers](const std::string& linkCmd, const std::vector<uint8_t>& request) {
                std::lock_guard lock(mutex);
                linkCmds.push_back(linkCmd);
                requests.push_back(request);
                // The request is already in the list, so the first one has size 1 and takes
                // answers[0]. With four answers, a fifth request would get nullopt, which stands
                // for no answer.
                return requests.size() <= answers.size() ? answers[requests.size() - 1] : std::nullopt;
            });
    }
    // Runs `block` on the main loop and what it made due.
    void OnMain(const std::function<void()>& block) {
        ASSERT_TRUE(Util::Misc::RunOnMainLoop(block));
        // Moves no time: it runs what is due now, and leaves timers set for later untouched.
        clock->Advance(0);
    }

    vx::ScopedManualClock clock;
    std::mutex mutex;
    std::vector<std::string> linkCmds;
    std::vector<std::vector<uint8_t>> requests;
    std::unique_ptr<host::BigDataChannel> channel;
    CComPtr<Sink> sink{new Sink};
};

TEST_F(BigDataDownloadTest, TheRecordGoesOverTheLinkAndTheReplyComesBackOnTheMainLoop) {
    // int64_ret 0, "{}" and the error text "e".
    Answer({std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, '{', '}', 0, 1, 'e'}});
    CComPtr<IBigDataDownload> download = channel->CreateDownload();
    OnMain([&] { EXPECT_EQ(download->Download(Record(L"{\"a\":1}"), sink), S_OK); });
    // An empty block still costs a turn of the main loop, which lets the reply through before the
    // checks.
    OnMain([] {});
    EXPECT_EQ(sink->heard, std::vector<std::string>{"0 0 [{}] [e]"});
    EXPECT_TRUE(sink->onMain);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(linkCmds[0], "host.bigdata");
    // Numbers are big-endian: two bytes for the service type 3, four for the command 0x51C. The
    // key follows a four-byte length of 2, the name "Q" a two-byte length of 1, the 7 bytes of
    // {"a":1} a four-byte length, and "R" again a two-byte length.
    const std::vector<uint8_t> expected = {0, 3, 0, 0, 0x05, 0x1C, 0,   0,   0,   2,   0x4B, 0x45, 0, 1,  'Q',
                                           0, 0, 0, 7, '{',  '"',  'a', '"', ':', '1', '}',  0,    1, 'R'};
    EXPECT_EQ(requests[0], expected);
}

TEST_F(BigDataDownloadTest, EachRequestEndsOnceOrNotAtAllWhenStopped) {
    // Well formed: eight bytes of int64_ret holding -2, then an empty data field (four-byte
    // length) and an empty error text (two-byte length), 14 bytes in all.
    const std::vector<uint8_t> refused = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0};
    // The same 14-byte layout with one byte left over, which makes the whole answer unreadable.
    const std::vector<uint8_t> trailing = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    Answer({refused, trailing, std::nullopt, refused});
    CComPtr<IBigDataDownload> a = channel->CreateDownload(), b = channel->CreateDownload(),
                              c = channel->CreateDownload(), d = channel->CreateDownload();
    OnMain([&] {
        for (IBigDataDownload* download : {a.get(), b.get(), c.get(), d.get()}) {
            EXPECT_EQ(download->Download(Record(L"x"), sink), S_OK);
        }
        // The stop comes in the same block as the downloads, before the main loop can take another
        // turn to deliver the reply.
        d->Stop();  // its answer finds nobody
    });
    OnMain([] {});
    // The refusal counts as an answer: result 0 with the far side's -2. The unreadable one ends
    // with result 2 and a -1 in place of the code. The request without an answer is still waiting
    // here.
    EXPECT_EQ(sink->heard, (std::vector<std::string>{"0 -2 [] []", "2 -1 [] [unreadable answer]"}));
    clock->Advance(30000);
    EXPECT_EQ(sink->heard.back(), "1 -1 [] [no answer]");
    // Long past the timeout, neither a second end for the finished requests nor a late one for the
    // stopped request may appear.
    clock->Advance(60000);
    EXPECT_EQ(sink->heard.size(), 3u);
    EXPECT_EQ(requests.size(), 4u);
    const host::BigDataChannel::Counters counters = channel->GetCounters();
    // The four requests split into one answered (the refusal), two failed (unreadable and
    // unanswered) and one stopped.
    EXPECT_EQ(std::vector<uint32_t>({counters.sent, counters.answered, counters.failed, counters.stopped}),
              std::vector<uint32_t>({4, 1, 2, 1}));
}

TEST_F(BigDataDownloadTest, ARecordWithoutItsKeysOrAfterShutdownIsRefused) {
    Answer({});
    CComPtr<IBigDataDownload> download = channel->CreateDownload();
    OnMain([&] {
        CComPtr<IMVData> bare;
        Util::Data::CreateMVData(&bare);
        bare->SetWord("wServiceType", 3);
        // The bag has a service type but none of the other keys, and is turned down in the call
        // itself, without a later event.
        EXPECT_EQ(download->Download(bare, sink), E_INVALIDARG);
        channel->Shutdown();
        // This record is complete, so the refusal comes from the shutdown and not from its keys.
        EXPECT_EQ(download->Download(Record(L"x"), sink), E_FAIL);
    });
    clock->Advance(60000);
    EXPECT_TRUE(sink->heard.empty());
    EXPECT_TRUE(requests.empty());
}

}  // namespace
