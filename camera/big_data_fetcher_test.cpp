/*
 * Tests the fetcher against a host context whose download class is a recording fake. Each fetcher
 * that initialises adds one fake to `made`, through which a test reads the request, sets the
 * answer or plays the host's reply into the kept event sink. The cases cover the request record,
 * the reuse and failure of the download object, and delivery up to the fetcher's deletion.
 */
#include "camera/big_data_fetcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/login_session.h"
#include "platform/host/testing/recording_big_data_download.h"
#include "plugin/host_context.h"

namespace {

using FakeDownload = host::testing::RecordingBigDataDownload;

class Results final : public IBigDataResultSink {
public:
    void OnBigDataResult(bool success, IMVData*, BigDataFecher* fetcher) override {
        heard.push_back(success);
        // Deleting inside the callback is the hard case for OnData, which must not touch its
        // object once the sink returns.
        if (deleteFetcher) delete fetcher;
    }
    std::vector<bool> heard;
    bool deleteFetcher = false;
};

class BigDataFecherTest : public ::testing::Test {
protected:
    void SetUp() override {
        context->RegisterObjectClass(IBigDataDownload::kIid, [this](REFIID iid, void** out) {
            // The pointer kept here lets a test read the fake after the fetcher has released its
            // own.
            made.push_back(new FakeDownload);
            return made.back()->QueryInterface(iid, out);
        });
        context->RegisterService(ILoginSessionBuffers::kIid, session.get());
        plugin::SetHostContext(context);
    }
    // The registered factory captures this fixture, so the plugin gives up the context before the
    // fixture goes.
    void TearDown() override { plugin::SetHostContext(nullptr); }
    uint32_t CommandSent() {
        uint32_t command = 0;
        made.back()->request->GetDWord("dwCommand", &command);
        return command;
    }

    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    CComPtr<host::LoginSessionBuffers> session{new host::LoginSessionBuffers};
    std::vector<CComPtr<FakeDownload>> made;
    Results results;
};

TEST_F(BigDataFecherTest, TheRequestRecordNamesTheCommandOfItsFlagAndTheSessionKey) {
    struct Case {
        uint32_t flag;
        bool hasKey;
        uint32_t command;
    };
    // Flags 1 and 7 both expect 0x523, which shows that the choice is zero or non-zero and not a
    // match on 1.
    for (const Case& c : {Case{0, true, 0x51C}, Case{1, false, 0x523}, Case{7, true, 0x523}}) {
        SCOPED_TRACE(c.flag);
        session->SetBuffer("bufZelogin2SKey",
                           c.hasKey ? std::vector<uint8_t>{'k', 'e', 'y'} : std::vector<uint8_t>{});
        // A new session with no buffer set takes the fixture's place, and the request must still
        // go out, with a key of size 0.
        if (!c.hasKey) {
            context->RegisterService(ILoginSessionBuffers::kIid, new host::LoginSessionBuffers);
        }
        BigDataFecher fetcher;
        ASSERT_TRUE(fetcher.Request(L"{\"cmd\":\"x\"}", c.flag));
        CComPtr<IMVData> request = made.back()->request;
        // The list comparison checks the order as well, which is the order in which Request sets
        // the keys.
        EXPECT_EQ(request->Keys(),
                  (std::vector<std::string>{"wServiceType", "dwCommand", "pSkeyBuf", "bsReqProtoMsgName",
                                            "pReqProtoMsgData", "bsRspProtoMsgName"}));
        EXPECT_EQ(CommandSent(), c.command);
        CComPtr<IMVBuffer> skey;
        ASSERT_EQ(request->GetBuf("pSkeyBuf", &skey), S_OK);
        EXPECT_EQ(skey->GetSize(), c.hasKey ? 3u : 0u);
        CComPtr<IMVData> data;
        ASSERT_EQ(request->GetData("pReqProtoMsgData", &data), S_OK);
        EXPECT_STREQ(Util::Data::GetMVDataStr(data, "str_reqdata").c_str(), L"{\"cmd\":\"x\"}");
        EXPECT_STREQ(Util::Data::GetMVDataStr(request, "bsReqProtoMsgName").c_str(),
                     L"morvane.im.cs.cmd0x6ff.ReqBody");
        // The next case sets its key on the fixture's session, so that one must be the registered
        // service again.
        context->RegisterService(ILoginSessionBuffers::kIid, session.get());
    }
}

TEST_F(BigDataFecherTest, OneDownloadObjectForEveryInitAndFailuresGiveFalse) {
    vx::LogCapture log;
    BigDataFecher fetcher;
    EXPECT_TRUE(fetcher.Init());
    EXPECT_TRUE(fetcher.Init());
    EXPECT_EQ(made.size(), 1u);
    size_t successes = 0;
    for (const vx::LogRecord& r : log.Records())
        successes += r.text.find("初始化大数据通道 成功。") != std::string::npos;
    // The success line is logged by the second Init too, although it makes nothing.
    EXPECT_EQ(successes, 2u);

    // E_FAIL is 0x80004005, which the log prints as the unsigned decimal 2147500037.
    made.back()->answer = E_FAIL;
    EXPECT_FALSE(fetcher.Request(L"x", 0));
    EXPECT_TRUE(log.Contains("m_pBigDataDownload->Download失败。hr=2147500037", "NEX.BigDataFecher"));

    context->RegisterObjectClass(IBigDataDownload::kIid,
                                 [](REFIID, void**) { return CLASS_E_CLASSNOTAVAILABLE; });
    // A second fetcher is needed because the first already holds its object and would not ask the
    // host again.
    BigDataFecher without;
    EXPECT_FALSE(without.Request(L"x", 0));
    EXPECT_TRUE(log.Contains("初始化大数据通道 失败(CreateObject(&m_pBigDataDownload))。"));
}

TEST_F(BigDataFecherTest, TheResultReachesTheSinkWhichMayDeleteTheFetcherAndDeletionStops) {
    auto* fetcher = new BigDataFecher;
    ASSERT_TRUE(fetcher->Request(L"x", 0));
    // A reference of the test's own, so the sink can still be called after the fetcher is deleted.
    CComPtr<IBigDataEvents> sink = made.back()->sink;
    CComPtr<IMVData> reply;
    Util::Data::CreateMVData(&reply);
    EXPECT_EQ(sink->OnData(reply, 0, 0), S_OK);  // no sink yet: dropped
    EXPECT_TRUE(results.heard.empty());

    fetcher->SetResultSink(&results);
    EXPECT_EQ(sink->OnData(reply, 0, 5), S_OK);
    results.deleteFetcher = true;
    EXPECT_EQ(sink->OnData(reply, 0, 0), S_OK);
    EXPECT_EQ(results.heard, (std::vector<bool>{false, true}));
    // The one stop comes from the destructor, as neither Request nor OnData stops the download.
    EXPECT_EQ(made.back()->stops, 1);
    EXPECT_EQ(sink->OnData(reply, 0, 0), E_UNEXPECTED);  // the fetcher is gone
    EXPECT_EQ(results.heard.size(), 2u);
}

}  // namespace
