// The file transfer's messages end to end on the two-engine harness: the account's wrapper on the
// real core, the back end's relay and file server, and the device's own engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/session/sender_info.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_wraper.h"
#include "litetransfer/proto/msgtype0x211_submsgtype0x7.pb.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/two_engine_harness.h"
#include "sim/wire.h"

namespace {

using sim::TwoEngineHarness;

// Keeps who each incoming file is from; the record is valid only during the call.
class Listener : public core::testing::RecordingListener {
public:
    void OnFileInCome(uint64_t sessionId, const tag_st_sender_info* sender) override {
        {
            std::lock_guard lock(m_mutex);
            m_vecSenders.push_back(sender->u64TargetId);
        }
        RecordingListener::OnFileInCome(sessionId, sender);
    }
    std::vector<uint64_t> Senders() const {
        std::lock_guard lock(m_mutex);
        return m_vecSenders;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint64_t> m_vecSenders;
};

Listener& TheListener() {
    static auto* listener = new Listener;  // outlives "Main"
    return *listener;
}

std::vector<std::string> EventsStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : TheListener().Events()) {
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
}

CBIBuffer Text(const std::string& text) { return CBIBuffer(std::string_view(text)); }

// A device's file-server notify, written by hand from the 0x211/7 schema. Its header names
// `claimedSender` as the source.
CBIBuffer FtnNotify(uint64_t sessionId, uint64_t claimedSender) {
    CBIBuffer header;
    sim::PutVarintField(header, 1, 1022);
    sim::PutVarintField(header, 2, 5);
    sim::PutVarintField(header, 5, TwoEngineHarness::kTinyId);
    sim::PutVarintField(header, 6, claimedSender);
    CBIBuffer data;
    sim::PutBytesField(data, 1, Text("photos"));
    sim::PutBytesField(data, 2, Text("with"));
    CBIBuffer action;
    sim::PutBytesField(action, 1, Text("Device"));
    sim::PutBytesField(action, 2, data);
    CBIBuffer item;
    sim::PutVarintField(item, 1, sessionId);
    sim::PutBytesField(item, 2, Text("b.txt"));
    sim::PutBytesField(item, 3, Text("file-3"));
    sim::PutBytesField(item, 4, CBIBuffer(16, 0x11));
    sim::PutVarintField(item, 6, 5);
    sim::PutBytesField(item, 7, CBIBuffer(20, 0x22));
    sim::PutBytesField(item, 20, action);
    sim::PutVarintField(item, 22, 1);
    CBIBuffer body;
    sim::PutVarintField(body, 1, 1);
    sim::PutBytesField(body, 2, header);
    sim::PutBytesField(body, 3, item);
    return body;
}

class FileTransferE2ETest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.SignedIn()); }
    // Lets every pending timer (records, group and request time-outs) run, so no task waits on the
    // clock when the test ends.
    void TearDown() override { clock->Advance(120000); }
    // The file-server tasks find no HTTP server here (port 0): their connects fail on real time and
    // they end after their retries and delays on the manual clock. Moves the clock until the
    // session's one completion, at most about a minute of it.
    void AdvanceUntilCompleted(uint64_t id) {
        const std::string prefix = "OnTransferComplete(" + std::to_string(id) + ",";
        for (int i = 0; i < 600 && EventsStarting(prefix).empty(); ++i) {
            clock->Advance(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir m_dir{"nex_ft_e2e"};
    TwoEngineHarness harness{m_dir.Path(), &TheListener(), *clock};
};

TEST_F(FileTransferE2ETest, TheAccountsNotifyIsRelayedToTheDeviceAndItsFileServerRequestIsAnswered) {
    const std::string path = m_dir.Path() + "/a.txt";
    std::ofstream(path) << "hello";
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, path.c_str(), {}, "", &id);
    ASSERT_NE(id, 0u);

    // What the account's engine would send for that session, handed to the wrapper as it does.
    LiteTransfer::MsgCSBody notify;
    notify.uMsgType = LiteTransfer::kMsgTypeNotify;
    notify.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    notify.uMsgSubCmd = LiteTransfer::kSubCmdFtnNotify;
    notify.header.u64DstId = TwoEngineHarness::kDeviceDin;
    notify.header.u64SrcId = TwoEngineHarness::kTinyId;
    notify.vecFtnNotify.push_back(
        {.uSessionID = id, .strFileName = "a.txt", .strFileIndex = "file-9", .uFileSize = 5});
    GetFileTransferWraper()->SendPbMsg(7, notify);
    LiteTransfer::MsgCSBody request;
    request.uMsgType = LiteTransfer::kMsgTypeFileServer;
    request.requestKind = LiteTransfer::kKindApplyUpload;
    request.applyUpload = {.uSenderId = TwoEngineHarness::kTinyId,
                           .uReceiverId = TwoEngineHarness::kDeviceDin,
                           .uFileSize = 5,
                           .strFileName = "a.txt"};
    GetFileTransferWraper()->SendPbMsg(8, request);
    harness.Settle();

    const auto routed = harness.Devices().Routed();
    ASSERT_FALSE(routed.empty());
    const sim::RoutedMessage& message = routed.back();
    EXPECT_EQ(message.u64From, TwoEngineHarness::kTinyId);
    EXPECT_EQ(message.u64To, TwoEngineHarness::kDeviceDin);
    EXPECT_EQ(message.dwSubType, 7u);
    morvane::im::s2c::msgtype0x211::submsgtype0x7::MsgBody body;
    ASSERT_TRUE(
        body.ParseFromArray(message.bufBody.GetBuffer(), static_cast<int>(message.bufBody.GetSize())));
    EXPECT_EQ(body.uint32_sub_cmd(), 1u);
    ASSERT_EQ(body.rpt_msg_ftn_notify_size(), 1);
    EXPECT_EQ(body.rpt_msg_ftn_notify(0).uint64_session_id(), id);
    EXPECT_EQ(body.rpt_msg_ftn_notify(0).str_file_index(), "file-9");

    // The device's engine takes the notify as a new incoming session from the account.
    const auto sessions = harness.Device().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].session.uSessionID, id);
    EXPECT_EQ(sessions[0].session.bSend, 0);
    EXPECT_EQ(sessions[0].session.header.u64SrcId, TwoEngineHarness::kTinyId);
    EXPECT_EQ(sessions[0].session.uSrcSize, 5u);

    // The account's request, under its cookie (the device may ask the file server too).
    const auto requests = harness.FileServer().Requests();
    auto request8 =
        std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.dwSeq == 8; });
    ASSERT_NE(request8, requests.end());
    EXPECT_EQ(request8->dwCmd, 1700u);
    EXPECT_EQ(request8->u64Sender, TwoEngineHarness::kTinyId);
    EXPECT_EQ(request8->u64Receiver, TwoEngineHarness::kDeviceDin);
    EXPECT_EQ(request8->strFileName, "a.txt");
    EXPECT_EQ(harness.FileServer().GetMalformedCount(), 0u);
}

TEST_F(FileTransferE2ETest, SendFileToEndsInOneCompletionAndItsRecordIsQueryableUntilFiveSecondsAfter) {
    const std::string path = m_dir.Path() + "/c.txt";
    std::ofstream(path) << "hello";
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, path.c_str(), CBIBuffer{7}, "docs", &id);
    ASSERT_NE(id, 0u);
    AdvanceUntilCompleted(id);
    const auto completions = EventsStarting("OnTransferComplete(" + std::to_string(id) + ",");
    ASSERT_EQ(completions.size(), 1u);
    FileTransferSessionInfo info;
    DeviceSdkApi::QuerySessionInfo(id, &info);
    EXPECT_EQ(info.nTransferType, CC_Out);
    EXPECT_STREQ(info.strBussinessName, "docs");
    EXPECT_EQ(info.u64FileSize, 5u);
    clock->Advance(5000);
    DeviceSdkApi::QuerySessionInfo(id, &info);
    EXPECT_EQ(info.nTransferType, 0u);
    clock->Advance(60000);
    EXPECT_EQ(EventsStarting("OnTransferComplete(" + std::to_string(id) + ",").size(), 1u);
}

TEST_F(FileTransferE2ETest, ADevicesFileArrivesAsOnFileInComeFromTheSenderTheBackEndVouchesFor) {
    harness.Devices().PushMessage(TwoEngineHarness::kDeviceDin, 7, FtnNotify(0x1234500001ULL, 999));
    harness.Settle();
    EXPECT_EQ(EventsStarting("OnFileInCome(" + std::to_string(0x1234500001ULL) + ",").size(), 1u);
    EXPECT_EQ(TheListener().Senders(), std::vector<uint64_t>{TwoEngineHarness::kDeviceDin});
    FileTransferSessionInfo info;
    DeviceSdkApi::QuerySessionInfo(0x1234500001ULL, &info);
    EXPECT_EQ(info.nTransferType, CC_In);
    EXPECT_STREQ(info.strBussinessName, "photos");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.pWithFile), info.dwWithFileLen), "with");
    EXPECT_EQ(info.u64FileSize, 5u);
    AdvanceUntilCompleted(0x1234500001ULL);
    EXPECT_EQ(EventsStarting("OnTransferComplete(" + std::to_string(0x1234500001ULL) + ",").size(), 1u);
}

}  // namespace
