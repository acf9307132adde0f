// Cloud print end to end: commands 202 and 203 reach the back end's "im_msg.open_smart_c2s" over the
// fake host channel, and their answers, time-outs and the printers' pushed notices reach the
// listener's OnPrintJobNotify.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/devices/device_mgr.h"
#include "sim/backend_cloud_print.h"
#include "sim/backend_devices.h"
#include "sim/device_database.h"
#include "tests/signed_in_session.h"

namespace {

constexpr uint64_t kPrinter = 9100000001ULL;
constexpr uint64_t kUnlisted = 9100000002ULL;
constexpr uint32_t kProductId = 4321;
constexpr uint64_t kTimeOutMs = 3 * 5000;  // a send's tries × timeout

std::vector<std::string> PrintEvents() { return e2e::Listener().EventsStarting("OnPrintJobNotify("); }

std::string Event(uint32_t type, const std::string& job, uint32_t value) {
    return "OnPrintJobNotify(" + std::to_string(type) + "," + job + "," + std::to_string(kPrinter) + "," +
           std::to_string(value) + ")";
}

class CloudPrintE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        devices.SetAccount(e2e::kTinyId);
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { s.host->InjectPush(seq, body); });
        database.AddDevice({kPrinter, kProductId, "SN-1", "Printer"});
        database.List(e2e::kTinyId, {kPrinter, sim::kSimAdmin, ""});
        ASSERT_TRUE(s.SignIn());
        std::vector<tag_st_device_info> first;
        DeviceSdkApi::GetDeviceList(&first);  // the first read fetches the account's list
        s.Settle();
        ASSERT_TRUE(DeviceSdkApi::GetDeviceInfo(kPrinter, nullptr));
    }
    void TearDown() override { s.host.reset(); }
    bool Print(uint32_t firstWord) {
        const std::array<uint32_t, 9> words{firstWord, 2, 3, 4, 5, 6, 7, 8, 9};
        const bool sent = GetDeviceMgr()->SendCloudPrintCmd("SN-1", kProductId, kPrinter, "file.pdf",
                                                            "job-local", "A4", words);
        s.Settle();
        return sent;
    }

    e2e::SignedInSession s;
    sim::DeviceDatabase database{s.backend};
    sim::DeviceService devices{s.backend};
    sim::CloudPrintService print{s.backend, devices};
};

TEST_F(CloudPrintE2ETest, APrintCommandCarriesEverythingAndItsNoticesReachTheListener) {
    ASSERT_TRUE(Print(1));
    auto commands = print.Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].nCmd, 202);
    EXPECT_EQ(commands[0].strSerialNum, "SN-1");
    EXPECT_EQ(commands[0].dwProductId, kProductId);
    EXPECT_EQ(commands[0].u64Din, kPrinter);
    EXPECT_EQ(commands[0].vecTexts, (std::vector<std::string>{"file.pdf", "job-local", "A4"}));
    EXPECT_EQ(commands[0].vecWords, (std::vector<uint32_t>{1, 10005, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(PrintEvents().empty());  // a successful print is reported by its notices

    print.PushNotice(kPrinter, kProductId, 200, "job-1", 40);
    print.PushNotice(kPrinter, kProductId, 201, "job-1", 2);
    print.PushNotice(kPrinter, kProductId, 199, "job-1", 7);    // a kind nobody takes
    print.PushNotice(kUnlisted, kProductId, 200, "job-1", 50);  // a device the account does not list
    print.PushNotice(kPrinter, kProductId, 200, "forged-job", 99, kUnlisted);  // another peer names it
    s.Settle();
    EXPECT_EQ(PrintEvents(), (std::vector<std::string>{Event(2, "job-1", 40), Event(3, "job-1", 2)}));

    // A state query carries only the din and the product id.
    print.SetState(3);
    ASSERT_TRUE(Print(0));
    commands = print.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].nCmd, 203);
    EXPECT_EQ(commands[1].u64Din, kPrinter);
    EXPECT_EQ(commands[1].dwProductId, kProductId);
    EXPECT_TRUE(commands[1].strSerialNum.empty());
    EXPECT_TRUE(commands[1].vecWords.empty());
    EXPECT_EQ(PrintEvents().back(), Event(4, "", 3));
    EXPECT_EQ(print.GetMalformedCount(), 0u);
}

// The product's network-link query shares the service command: cloud print leaves it to the device
// database, which answers it.
TEST_F(CloudPrintE2ETest, TheProductsNetworkLinkQueryOnTheSameCommandIsStillAnswered) {
    const auto netLinkQueries = [this] {
        const std::vector<std::string> commands = database.Commands();
        return std::count(commands.begin(), commands.end(), std::string(sim::kCloudPrintCommand));
    };
    const auto before = netLinkQueries();
    DeviceSdkApi::FetchProductInfo(1000000505);  // a product id the query takes
    s.Settle();
    EXPECT_EQ(netLinkQueries(), before + 1);
    EXPECT_EQ(print.GetMalformedCount(), 0u);
}

TEST_F(CloudPrintE2ETest, FailuresAndTimeOutsBecomeEventsOfTheirCommand) {
    print.SetPrintError(77);
    ASSERT_TRUE(Print(1));
    EXPECT_EQ(PrintEvents(), std::vector<std::string>{Event(1, "job-1", 77)});

    print.SetSilent(true);
    ASSERT_TRUE(Print(1));
    ASSERT_TRUE(Print(0));
    s.clock->Advance(kTimeOutMs);
    EXPECT_EQ(PrintEvents(),
              (std::vector<std::string>{Event(1, "job-1", 77), Event(1, "job-local", 3), Event(4, "", 3)}));
}

// The flat API serves the print manager, whose file type 0 is a kind of file, not a state query.
TEST_F(CloudPrintE2ETest, TheFlatApiPrintsEveryFileType) {
    for (uint32_t fileType : {0u, 1u}) {
        EXPECT_TRUE(DeviceSdkApi::SendCloudPrintCmd(kPrinter, "key", "77", "doc.pdf", {fileType, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
    s.Settle();
    const auto commands = print.Commands();
    ASSERT_EQ(commands.size(), 2u);
    for (uint32_t fileType : {0u, 1u}) {
        EXPECT_EQ(commands[fileType].nCmd, 202);
        EXPECT_EQ(commands[fileType].vecTexts, (std::vector<std::string>{"key", "77", "doc.pdf"}));
        EXPECT_EQ(commands[fileType].vecWords, (std::vector<uint32_t>{fileType, 10005, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
}

TEST_F(CloudPrintE2ETest, TheFlatApiRefusesADeviceItDoesNotList) {
    EXPECT_FALSE(DeviceSdkApi::SendCloudPrintCmd(kUnlisted, "a", "b", "c", {1, 0, 0, 0, 0, 0, 0, 0, 0}));
    s.Settle();
    EXPECT_TRUE(print.Commands().empty());
}

}  // namespace
