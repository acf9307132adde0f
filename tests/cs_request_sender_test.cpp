// The CS request sender between the core and the host's CS service: the request bag it builds for
// each kind of command, with and without a tinyID; answers, host errors, cancels and refused sends.
#include "plugin/cs_request_sender.h"

#include <gtest/gtest.h>

#include <set>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "plugin/host_context.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;

// A host CS service that keeps what it is given and answers every send with `result`.
class RecordingCSService final : public com::HostObject<IHostCSService> {
public:
    // Request, type name and sink are kept before the result is returned, so a refused send is
    // recorded too. The service never answers by itself: a test plays the host by calling the kept
    // sink.
    HRESULT Send(IMVData* request, const wchar_t* typeName, IHostCSSink* sink) override {
        requests.emplace_back(request);
        typeNames.emplace_back(typeName);
        this->sink = sink;
        return result;
    }
    HRESULT result = S_OK;
    std::vector<CComPtr<IMVData>> requests;
    std::vector<std::wstring> typeNames;
    CComPtr<IHostCSSink> sink;
};

class CSRequestSenderTest : public ::testing::Test {
protected:
    // The account is known to the login back end but not signed in, so requests carry no tinyID
    // until a test calls Login. The sender is made on the main loop after the host context is set,
    // and TearDown undoes the two in reverse.
    void SetUp() override {
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        account.bufA2 = CBIBuffer("a2");
        host.login.SetAccount(kAccount, account);
        host.host->LoginSession()->SetBuffer("bufZelogin2SKey", {'s', '3', 'c', 'r', '3', 't'});
        plugin::SetHostContext(host.host->Context());
        ASSERT_TRUE(DeviceSdkApi::Initialize(host.dir.Path() + "/core", &core::testing::ProcessListener()));
        host.OnMain([this] { sender = std::make_unique<plugin::CNEXCSRequestSender>(); });
    }
    void TearDown() override {
        host.OnMain([this] { sender.reset(); });
        plugin::SetHostContext(nullptr);
    }

    void UseService(IUnknown* service) {
        host.host->Context()->RegisterService(plugin::service::kHostCS, service);
    }
    void UseRecorder() { UseService(recorder.get()); }
    void UseRealService() { UseService(host.host->CSService()); }
    std::string LastLogin() {
        std::string last;
        for (const auto& e : core::testing::ProcessListener().Events()) {
            if (e.rfind("OnLogin(", 0) == 0) last = e;
        }
        return last;
    }
    // Asks for 3 tries of 5000 ms and hands over the A2 ticket whatever the command and login
    // state, so a difference between the bags is the sender's doing.
    bool SendOne(const char* cmd, uint32_t* id) {
        const uint8_t body[] = {1, 2, 3};
        return sender->Send(cmd, 77, body, sizeof body, id, CBIBuffer("a2"), 3, 5000, 1, 0);
    }

    tests::PluginHost host{kAccount};
    CComPtr<RecordingCSService> recorder{new RecordingCSService};
    std::unique_ptr<plugin::CNEXCSRequestSender> sender;
};

TEST_F(CSRequestSenderTest, RequestBagsCarryTheHostsRetryRulesAndTheTinyIdOnlyOnceThereIsOne) {
    struct Row {
        const char* cmd;
        uint8_t retry;
        uint32_t interval;
    };
    // The first two commands get 10 and 1000 in place of the 3 and 5000 that SendOne passes;
    // im_msg.msg_send keeps the caller's values.
    const Row rows[] = {
        {"im_msg.multi_video", 10, 1000}, {"im_msg.device_sharp", 10, 1000}, {"im_msg.msg_send", 3, 5000}};
    auto check = [&](bool withTinyId) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.cmd) + (withTinyId ? " with tinyID" : " without tinyID"));
            uint32_t id = 0;
            ASSERT_TRUE(SendOne(r.cmd, &id));
            IMVData* bag = recorder->requests.back();
            uint16_t cmdNo = 0, csSeq = 0;
            uint8_t retry = 0;
            uint32_t interval = 0, seq = 0;
            uint64_t tinyId = 0;
            EXPECT_EQ(bag->GetWord("wCsCmdNo:", &cmdNo), S_OK);
            EXPECT_EQ(cmdNo, 985);
            EXPECT_EQ(bag->GetByte("cRetryLimit", &retry), S_OK);
            bag->GetDWord("dwRetryInterval", &interval);
            EXPECT_EQ(retry, r.retry);
            EXPECT_EQ(interval, r.interval);
            EXPECT_EQ(Util::Data::GetMVDataStr(bag, "string_service_cmd").str(),
                      Util::Convert::Utf8ToWS(r.cmd));
            bag->GetDWord("uint32_seq", &seq);
            EXPECT_EQ(seq, 77u);
            CComPtr<IMVBuffer> body;
            ASSERT_EQ(bag->GetBuf("bytes_body", &body), S_OK);
            EXPECT_EQ(body->GetSize(), 3u);
            EXPECT_EQ(Util::Data::GetMVDataStr(bag, "string_skey").str(), L"s3cr3t");
            // Before login the field must be absent, not present as zero: the getter fails and
            // tinyId stays 0. The A2 ticket follows the same rule, though the caller passed it
            // both times.
            EXPECT_EQ(bag->GetUInt64("uint64_tinyid", &tinyId), withTinyId ? S_OK : E_FAIL);
            EXPECT_EQ(tinyId, withTinyId ? kTinyId : 0);
            EXPECT_EQ(bag->Has("bytes_tinyid_a2"), withTinyId);
            EXPECT_EQ(bag->GetWord("wCSSeq", &csSeq), S_OK);
            // The type name holds the number in wCsCmdNo: as hex: 0x3d9 is 3*256 + 13*16 + 9 =
            // 985.
            EXPECT_EQ(recorder->typeNames.back(), L"morvane.im.cs.cmd0x3d9.ReqBody");
            // The secrets travel in the bag, never into its dump.
            EXPECT_EQ(bag->Dump().find("s3cr3t"), std::string::npos);
        }
    };
    UseRecorder();
    check(false);
    // The recorder never answers, so a login could not succeed through it; the real service takes
    // over until the tinyID is there.
    UseRealService();
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    host.Settle();
    ASSERT_EQ(LastLogin(), "OnLogin(0,)");
    UseRecorder();
    check(true);
    // Every request had a sequence of its own.
    std::set<uint16_t> seqs;
    // The recorder still holds the bags from before the login, so the sequences must differ across
    // both rounds. A set drops duplicates, and two bags with equal numbers would make it smaller
    // than the list.
    for (IMVData* bag : recorder->requests) {
        uint16_t s = 0;
        bag->GetWord("wCSSeq", &s);
        seqs.insert(s);
    }
    EXPECT_EQ(seqs.size(), recorder->requests.size());
}

TEST_F(CSRequestSenderTest, AHostErrorIsATimeOutAndASecondAnswerIsUnexpected) {
    UseRecorder();
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    host.Settle();
    ASSERT_EQ(recorder->requests.size(), 1u);
    IMVData* request = recorder->requests[0];
    // The test takes the host's part and echoes the request's own sequence in CS_wMsgSeq before it
    // answers.
    request->SetWord("CS_wMsgSeq", [&] {
        uint16_t s = 0;
        request->GetWord("wCSSeq", &s);
        return s;
    }());
    CComPtr<IMVData> reply;
    Util::Data::CreateMVData(&reply);
    // A nonzero int32_ret marks a host error, which outweighs the body the reply also carries: the
    // sink returns E_FAIL and the pending record goes.
    reply->SetInt("int32_ret", 5);
    const uint8_t body[] = {9};
    reply->SetBuf("bytes_body", body, 1);
    EXPECT_EQ(recorder->sink->OnReply(reply, request), E_FAIL);
    host.Settle();
    EXPECT_EQ(LastLogin(), "OnLogin(3,)");  // the core's request timed out, nothing was received
    EXPECT_EQ(sender->PendingCount(), 0u);
    // With 0 this reply would count as a good one, but the first answer already ended the request,
    // so both it and a late time-out are turned away.
    reply->SetInt("int32_ret", 0);
    EXPECT_EQ(recorder->sink->OnReply(reply, request), E_UNEXPECTED);
    EXPECT_EQ(recorder->sink->OnTimeOut(request), E_UNEXPECTED);
}

TEST_F(CSRequestSenderTest, CancelOfAnAnsweredRequestIsFalse) {
    UseRealService();
    ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
    host.Settle();
    ASSERT_EQ(LastLogin(), "OnLogin(0,)");
    EXPECT_FALSE(sender->CancelRequest(1));

    // A pending one is cancelled once, and the host never answers it.
    host.backend.SetHandler("test.silent", [](const sim::SimRequest&) { return std::nullopt; });
    host.clock->Advance(1);  // its deadline is its own, apart from those of the login's requests
    uint32_t id = 0;
    ASSERT_TRUE(SendOne("test.silent", &id));
    EXPECT_TRUE(sender->CancelRequest(id));
    EXPECT_FALSE(sender->CancelRequest(id));
    const uint32_t timedOut = host.host->CSService()->GetCounters().timedOut;
    // Three tries of 5000 ms make 15000. As the clock moved on by 1 before the send, login-time
    // requests with that limit run out within this step of 14999, while the cancelled one would
    // run out only with the next 1 ms. An unchanged count after that shows it did not.
    host.clock->Advance(3 * 5000 - 1);
    const uint32_t others = host.host->CSService()->GetCounters().timedOut - timedOut;  // the core's own
    host.clock->Advance(1);
    EXPECT_EQ(host.host->CSService()->GetCounters().cancelled, 1u);
    EXPECT_EQ(host.host->CSService()->GetCounters().timedOut - timedOut, others);
}

TEST_F(CSRequestSenderTest, ARefusedSendLeavesNoPendingRecord) {
    recorder->result = E_FAIL;
    UseRecorder();
    uint32_t id = 0;
    EXPECT_FALSE(SendOne("im_msg.msg_send", &id));
    EXPECT_EQ(sender->PendingCount(), 0u);
    // Without the host's CS service nothing is sent at all.
    UseService(nullptr);
    EXPECT_FALSE(SendOne("im_msg.msg_send", &id));
    // Still the one from the refused send: the second never got to a service.
    EXPECT_EQ(recorder->requests.size(), 1u);
}

TEST_F(CSRequestSenderTest, ANotAnsweredRequestTimesOutAfterTheHostsTries) {
    UseRealService();
    host.backend.SetHandler("test.silent", [](const sim::SimRequest&) { return std::nullopt; });
    uint32_t id = 0;
    ASSERT_TRUE(SendOne("test.silent", &id));
    host.clock->Advance(3 * 5000 - 1);
    // At 14999 ms the request is still waiting; at 15000 its record is gone. No login happens in
    // this test, so the host's time-out count of 1 is this request's alone.
    EXPECT_EQ(sender->PendingCount(), 1u);
    host.clock->Advance(1);
    EXPECT_EQ(sender->PendingCount(), 0u);
    EXPECT_EQ(host.host->CSService()->GetCounters().timedOut, 1u);
}

}  // namespace
