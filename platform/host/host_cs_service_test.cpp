/*
 * Runs HostCSService against a scripted link under a manual clock and checks what the sink hears
 * and which bytes went out. Each test scripts the link with Answer, sends its requests and then
 * moves the clock; Advance(0) is enough to bring answers to the sink, and a time-out is due in the
 * very millisecond the wait ends. The message loops have to be up before a request is sent and go
 * down after the service.
 */
#include "platform/host/host_cs_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/host/cs_request_codec.h"
#include "platform/host/message_loop.h"

namespace {

class Sink final : public com::HostObject<IHostCSSink> {
public:
    HRESULT OnReply(IMVData* reply, IMVData* request) override {
        int32_t ret = 0;
        reply->GetInt("int32_ret", &ret);
        CComPtr<IMVBuffer> body;
        // Each call becomes one line of text, so a test can compare order and content at once:
        // result 0 with a one-byte body gives "reply 0 body 1", and a reply without a body has no
        // body part.
        Record("reply " + std::to_string(ret) +
               (SUCCEEDED(reply->GetBuf("bytes_body", &body)) ? " body " + std::to_string(body->GetSize())
                                                              : ""));
        // Starts true; one reply off the main loop makes it false for good.
        onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        return S_OK;
    }
    HRESULT OnTimeOut(IMVData* request) override {
        uint8_t reason = 0;
        request->GetByte("MVCSProcessor_cTimeoutSeason", &reason);
        Record("timeout " + std::to_string(reason));
        return S_OK;
    }
    std::vector<std::string> Heard() {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }
    std::atomic<bool> onMain{true};

private:
    void Record(std::string line) {
        std::lock_guard lock(m_mutex);
        m_heard.push_back(std::move(line));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

CComPtr<IMVData> Request(uint16_t csSeq, uint8_t retries, uint32_t intervalMs) {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    bag->SetWord("wCsCmdNo:", 985);
    bag->SetWord("wCSSeq", csSeq);
    bag->SetByte("cRetryLimit", retries);
    bag->SetDWord("dwRetryInterval", intervalMs);
    bag->SetStr("string_service_cmd", L"im_msg.msg_send");
    const uint8_t body[] = {1, 2};
    bag->SetBuf("bytes_body", body, 2);
    return bag;
}

class HostCSServiceTest : public ::testing::Test {
protected:
    void SetUp() override { Util::Misc::InitAsyncMsgLoops(false); }
    void TearDown() override {
        // Releasing the service stops its link task, which runs a lambda that uses this fixture's
        // members, so it goes before the loops and the fixture do.
        m_service.Release();
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // A link that answers each request with the next of `answers` (nothing once they are used up).
    void Answer(std::vector<std::optional<std::vector<uint8_t>>> answers) {
        m_service = host::HostCSService::Create([this, answers](const std::string& linkCmd,
                                                                const std::vector<uint8_t>& request) {
            std::lock_guard lock(m_mutex);
            m_linkCmds.push_back(linkCmd);
            m_requests.push_back(request);
            // The request is already stored, so the first one sees size 1 and takes answers[0].
            return m_requests.size() <= answers.size() ? answers[m_requests.size() - 1] : std::nullopt;
        });
    }

    vx::ScopedManualClock m_clock;
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_requests;
    std::vector<std::string> m_linkCmds;
    CComPtr<host::HostCSService> m_service;
    CComPtr<Sink> m_sink{new Sink};
};

TEST_F(HostCSServiceTest, EachRequestEndsOnceWithItsAnswerOrItsTimeOut) {
    // Four bytes of result, high byte first, a byte that tells whether a body follows, four bytes
    // of length, then the body. Here the result is 0 and the body one byte; in refused, 0xFFFFFFFB
    // is -5 and no body follows.
    const std::vector<uint8_t> ok = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0xAB};
    const std::vector<uint8_t> refused = {0xFF, 0xFF, 0xFF, 0xFB, 0};
    const std::vector<uint8_t> unreadable = {0, 0, 0, 0, 1, 0, 0, 0, 9, 0xAB};  // body shorter than told
    Answer({ok, refused, unreadable, std::nullopt});
    for (uint16_t seq = 1; seq <= 4; ++seq) {
        ASSERT_EQ(m_service->Send(Request(seq, 3, 5000), L"morvane.im.cs.cmd0x3d9.ReqBody", m_sink), S_OK);
    }
    m_clock->Advance(0);
    EXPECT_EQ(m_sink->Heard(), (std::vector<std::string>{"reply 0 body 1", "reply -5", "reply -1"}));
    // Three tries of 5000 ms make a wait of 15000 ms. At 14999 the fourth request is still open,
    // and the next millisecond ends it.
    m_clock->Advance(3 * 5000 - 1);
    EXPECT_EQ(m_sink->Heard().size(), 3u);
    m_clock->Advance(1);
    EXPECT_EQ(m_sink->Heard().back(), "timeout 1");
    m_clock->Advance(10 * 5000);  // answered requests never time out as well
    EXPECT_EQ(m_sink->Heard().size(), 4u);
    EXPECT_TRUE(m_sink->onMain);

    // What went over the link: the request's fields in their order.
    ASSERT_EQ(m_requests.size(), 4u);
    // 0x03D9 is command 985 and 0x0001 the sequence; then come 3 tries, 0x1388 for 5000 ms, and
    // 15, the length of "im_msg.msg_send".
    const std::vector<uint8_t> expected = {
        0x03, 0xD9, 0x00, 0x01, 3,   0,   0,   0x13, 0x88, 0, 15, 'i', 'm', '_', 'm', 's', 'g', '.', 'm',
        's',  'g',  '_',  's',  'e', 'n', 'd', 0,    0,    0, 0,  0,   0,   0,   2,   1,   2,   0,   0};
    EXPECT_EQ(m_requests[0], expected);
    EXPECT_EQ(m_linkCmds[0], "host.cs.985");
}

TEST_F(HostCSServiceTest, ACommandRequestThatNamesNoRetryIntervalWaitsTheDefaultTimeOut) {
    const std::vector<uint8_t> ok = {0, 0, 0, 0, 0};
    Answer({ok, std::nullopt});
    for (uint16_t seq = 1; seq <= 2; ++seq) {
        CComPtr<IMVData> bag = Request(seq, 0, 0);
        // Request writes both fields, here as 0, so they are taken out to make them absent rather
        // than zero.
        bag->Remove("cRetryLimit");
        bag->Remove("dwRetryInterval");
        ASSERT_EQ(m_service->Send(bag, L"morvane.im.cs.cmd0x3d9.ReqBody", m_sink), S_OK);
    }
    m_clock->Advance(0);
    EXPECT_EQ(m_sink->Heard(), std::vector<std::string>{"reply 0"});
    m_clock->Advance(30000 - 1);
    EXPECT_EQ(m_sink->Heard().size(), 1u);
    m_clock->Advance(1);
    EXPECT_EQ(m_sink->Heard().back(), "timeout 1");
}

TEST_F(HostCSServiceTest, AProtobufRequestGoesUnderItsCommandWithOneTryAndTheDefaultTimeOut) {
    const std::vector<uint8_t> ok = {0, 0, 0, 0, 0};
    // The first request gets no answer and the second does, so the one reply heard before the
    // time-out belongs to the later request.
    Answer({std::nullopt, ok});
    auto report = [](std::optional<uint16_t> csSeq) {
        CComPtr<IMVData> bag, head;
        Util::Data::CreateMVData(&bag);
        Util::Data::CreateMVData(&head);
        bag->SetWord("wCsCmdNo:", 0x418);
        if (csSeq) bag->SetWord("wCSSeq", *csSeq);
        head->SetDWord("uint32_subcmd", 2);
        bag->SetData("msg_cs_head", head);
        return bag;
    };
    CComPtr<IMVData> unsequenced = report(std::nullopt);
    ASSERT_EQ(m_service->Send(unsequenced, L"morvane.im.cs.cmd0x418.ReqBody", m_sink), S_OK);
    ASSERT_EQ(m_service->Send(report(0x1234), L"morvane.im.cs.cmd0x418.ReqBody", m_sink), S_OK);
    m_clock->Advance(30000 - 1);
    EXPECT_EQ(m_sink->Heard(), std::vector<std::string>{"reply 0"});
    m_clock->Advance(1);
    EXPECT_EQ(m_sink->Heard().back(), "timeout 1");
    uint16_t seq = 0;
    EXPECT_EQ(unsequenced->GetWord("CS_wMsgSeq", &seq), S_OK);
    EXPECT_EQ(seq, 1);
    ASSERT_EQ(m_requests.size(), 2u);  // no second try
    EXPECT_EQ(m_linkCmds, (std::vector<std::string>{"host.cs.1048", "host.cs.1048"}));
    // After the two sequence bytes, 0x12 opens field 2 with a length of 2, and 0x08 0x02 is field
    // 1 holding the varint 2, the uint32_subcmd set above.
    EXPECT_EQ(m_requests[0], (std::vector<uint8_t>{0x00, 0x01, 0x12, 0x02, 0x08, 0x02}));
    EXPECT_EQ(m_requests[1], (std::vector<uint8_t>{0x12, 0x34, 0x12, 0x02, 0x08, 0x02}));

    CComPtr<IMVData> wrongType = report(1);
    // Puts text where the message expects a nested message, so the bag cannot be encoded and Send
    // refuses it.
    wrongType->SetStr("msg_cs_head", L"not a message");
    EXPECT_EQ(m_service->Send(wrongType, L"morvane.im.cs.cmd0x418.ReqBody", m_sink), E_INVALIDARG);
}

TEST_F(HostCSServiceTest, ACancelledRequestHearsNothingAndBadRequestsAreRefused) {
    Answer({});
    CComPtr<IMVData> request = Request(7, 2, 1000);
    ASSERT_EQ(m_service->Send(request, L"t", m_sink), S_OK);
    uint16_t seq = 0;
    EXPECT_EQ(request->GetWord("CS_wMsgSeq", &seq), S_OK);
    EXPECT_EQ(seq, 7);
    CComPtr<IHostCSCancelService> cancel = m_service->CancelService();
    EXPECT_EQ(cancel->CancelRequest(request), S_OK);
    // The first cancel took the entry out, so the second finds none.
    EXPECT_EQ(cancel->CancelRequest(request), S_FALSE);
    // Well past the 2 × 1000 ms the request would have waited.
    m_clock->Advance(10000);
    EXPECT_TRUE(m_sink->Heard().empty());

    CComPtr<IMVData> empty;
    Util::Data::CreateMVData(&empty);
    EXPECT_EQ(m_service->Send(empty, L"t", m_sink), E_INVALIDARG);
    EXPECT_EQ(m_service->Send(Request(8, 1, 1), L"t", nullptr), E_POINTER);
    // The empty bag and the null sink were refused before counting, which leaves the cancelled
    // request as the one sent.
    EXPECT_EQ(m_service->GetCounters().sent, 1u);
}

}  // namespace
