// The file transfer's messages end to end on the two-engine harness: the account's wrapper on the
// real core, the back end's relay and file server, and the device's own engine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_wraper.h"
#include "litetransfer/proto/msgtype0x211_submsgtype0x7.pb.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

core::testing::RecordingListener& Listener() {
    static auto* listener = new core::testing::RecordingListener;  // outlives "Main"
    return *listener;
}

class FileTransferE2ETest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.SignedIn()); }
    void TearDown() override { clock->Advance(5000); }  // the records' removal

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir m_dir{"nex_ft_e2e"};
    TwoEngineHarness harness{m_dir.Path(), &Listener(), *clock};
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

    const auto requests = harness.FileServer().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].dwCmd, 1700u);
    EXPECT_EQ(requests[0].dwSeq, 8u);  // the cookie
    EXPECT_EQ(requests[0].u64Sender, TwoEngineHarness::kTinyId);
    EXPECT_EQ(requests[0].u64Receiver, TwoEngineHarness::kDeviceDin);
    EXPECT_EQ(requests[0].strFileName, "a.txt");
    EXPECT_EQ(harness.FileServer().GetMalformedCount(), 0u);
}

}  // namespace
