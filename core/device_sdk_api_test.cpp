/*
 * Runs the flat API on a core started in a temporary folder, with a recording sender on the
 * network side and a recording listener on the event side. One test expects calls on unlisted
 * devices to be refused without a request leaving; the other expects notices to reach the listener
 * and early file calls to start no session. The listener and its log are shared by the tests,
 * while each test has its own sender.
 */
#include "core/device_sdk_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/devices/device_records.h"
#include "core/devices/record_time_ranges.h"
#include "core/hub.h"
#include "core/testing/recording_listener.h"
#include "core/testing/recording_sender.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Outlives "Main", which may still report after a test.
core::testing::RecordingListener& Listener() {
    // Never deleted, so the reference stays valid until the process ends, even while static
    // objects are being destroyed.
    static auto* listener = new core::testing::RecordingListener;
    return *listener;
}

class DeviceSdkApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running on a core that did not start.
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &Listener()));
        DeviceSdkApi::SetDeviceNetChannel(&m_sender, 0);
    }
    // The sender is a fixture member and is destroyed after this step, so the channel has to let
    // go of it first.
    void TearDown() override { DeviceSdkApi::SetDeviceNetChannel(nullptr, 0); }

    vx::testing::ScopedTempDir m_dir{"nex_sdk_api"};
    core::testing::RecordingSender m_sender;
};

TEST_F(DeviceSdkApiTest, DeviceFunctionsRefuseWhatTheListDoesNotHoldAndSendNothing) {
    std::vector<tag_st_device_info> devices;
    DeviceSdkApi::GetCachedDeviceList(&devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_FALSE(DeviceSdkApi::QueryAllDeviceStatus());
    EXPECT_FALSE(DeviceSdkApi::BindDevice(42));
    EXPECT_FALSE(DeviceSdkApi::UnBindDevice(42));
    EXPECT_FALSE(DeviceSdkApi::SendCloudPrintCmd(42, "a", "b", "c", {1, 0, 0, 0, 0, 0, 0, 0, 0}));
    TimeRangeList ranges;
    // The device lookup fails before the text is looked at, so the ranges keep their initial count
    // of 0.
    EXPECT_FALSE(DeviceSdkApi::ParseRecordTimeRanges(42, "CgQQBRgK", &ranges));
    EXPECT_EQ(ranges.dwCount, 0u);
    tag_st_product_info product;
    EXPECT_FALSE(DeviceSdkApi::GetProductInfo(7, &product));
    EXPECT_TRUE(m_sender.Requests().empty());
}

TEST_F(DeviceSdkApiTest, TransferNoticesReachTheListenerAndFileCallsBeforeInitFileTransferStartNothing) {
    DeviceSdkApi::NotifyTransferProgress(5, 10, 20);
    DeviceSdkApi::NotifyTransferComplete(5, 2);
    DeviceSdkApi::NotifySendCCDataPointAskAckResult(1, 9, 3);

    // Starts at 0 so that an id written by any of the three calls would show.
    uint64_t session = 0;
    DeviceSdkApi::UploadFileFTN("/tmp/x", &session);
    DeviceSdkApi::SendFileTo(1, "/tmp/x", {}, "biz", &session);
    DeviceSdkApi::DownloadFileFTN(CBIBuffer{1}, &session, 0);
    EXPECT_EQ(session, 0u);
    core::RunOnMain([] {});  // anything they posted has run
    const std::vector<std::string> expected = {"OnTransferProgress(5,10,20)", "OnTransferComplete(5,2)",
                                               "OnSendCCDataPointAskAckResult(1,9,3)"};
    // Compares the whole shared log, so events from the file calls or left by another test would
    // fail it too.
    EXPECT_EQ(Listener().Events(), expected);
}

}  // namespace
