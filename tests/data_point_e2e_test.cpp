// Data points end to end: the flat API and the core on "Main", the device-net channel, the fake
// host channel and the simulated back end's message routing with its devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/im_engine.h"
#include "core/messaging/data_point.h"
#include "core/smallfile/mini_file_trans_impl.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_login.h"
#include "sim/fake_host_channel.h"

namespace {

using core::testing::RecordingListener;

constexpr uint64_t kAccount = 123456789;
// Login goes by kAccount, but the back end's routing goes by this id: routed messages carry it as
// their sender, not the account number.
constexpr uint64_t kTinyId = 0x0011223344556677ULL;
constexpr uint64_t kSensor = 9000000001ULL;    // pushes data points
constexpr uint64_t kLamp = 9000000002ULL;      // answers them
constexpr uint64_t kMute = 9000000003ULL;      // never answers
constexpr uint64_t kBusy = 9000000004ULL;      // refuses with a result of its own
constexpr uint64_t kHostTimeOutMs = 3 * 5000;  // a send's tries × timeout

// A point over texts the caller keeps alive.
tag_st_data_point Point(uint32_t id, std::string& value, std::string& type) {
    tag_st_data_point point;
    point.dwPropertyId = id;
    // The point holds bare pointers into the two strings. Growing or moving either string after
    // this call leaves the point dangling, so build a new point whenever a text changes. No
    // sequence text is set here.
    point.bufValueData = {reinterpret_cast<uint8_t*>(value.data()), static_cast<uint32_t>(value.size())};
    point.bufValueType = {reinterpret_cast<uint8_t*>(type.data()), static_cast<uint32_t>(type.size())};
    return point;
}

// Each test sends or pushes through the real SDK and then reads two records: the listener's event
// texts for what the application saw, and devices.Routed() for what reached the back end. Nothing
// runs by itself on the manual clock, so a test has to call Settle or Advance before it looks at
// either.
class DataPointE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DeviceSdkApi::Initialize(m_dir.Path(), &core::testing::ProcessListener()));
        ASSERT_TRUE(DeviceSdkApi::InitFileTransfer((m_dir.Path() + "/recv").c_str(), nullptr));
        host = std::make_unique<sim::FakeHostChannel>(backend);
        login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        devices.SetAccount(kTinyId);
        // The sink goes through the host pointer at the time of the push, so a device may push
        // only between the creation of the host channel here and its reset in TearDown.
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { host->InjectPush(seq, body); });
        devices.AddDevice(kSensor, {});
        devices.AddDevice(kLamp, {});
        devices.AddDevice(kMute, {0, true, false});
        // 0x1234 is 4660 in decimal, which is how this device's result shows in the outcome event
        // checked below.
        devices.AddDevice(kBusy, {0x1234, false, true});
        ASSERT_TRUE(DeviceSdkApi::Login(kAccount));
        // Login only starts the exchange. Its outcome arrives while the due tasks run, so the
        // event can be checked only after this.
        Settle();
        ASSERT_EQ(core::testing::ProcessListener().EventsStarting("OnLogin("),
                  std::vector<std::string>{"OnLogin(0,)"});
    }
    void TearDown() override { host.reset(); }

    // Runs what is due now on every task.
    void Settle() { clock->Advance(0); }
    // Sends one string point with property 5 to whichever device `din` names, not just the lamp.
    // The cookie returns as the last field of the outcome event, which is how the tests tell their
    // sends apart.
    void SetLamp(uint64_t din, uint32_t cookie, const char* value = "on") {
        std::string v = value, type = "string";
        const tag_st_data_point point = Point(5, v, type);
        DeviceSdkApi::SetDataPoint(din, &point, 1, cookie, &DeviceSdkApi::NotifySendCCDataPointAskAckResult,
                                   true, 0xFFFFFFFF, 1);
    }

    vx::ScopedManualClock clock;  // before "Main" and the host's task start
    vx::testing::ScopedTempDir m_dir{"nex_dp_e2e"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::DeviceService devices{backend};
    std::unique_ptr<sim::FakeHostChannel> host;
};

TEST_F(DataPointE2ETest, APushedDataPointArrivesOnceWithinTheWindowAndAgainAfterIt) {
    // The event text joins the points as id=value with semicolons. Types and sequence texts are
    // not part of it.
    const std::string received = "OnRecv(" + std::to_string(kSensor) + ",set_data_point,7=23.5;8=dry)";
    devices.PushDataPoints(kSensor, "set_data_point",
                           {{7, "23.5", "string", "1"}, {8, "dry", "string", "2"}});
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnRecv("), std::vector<std::string>{received});

    // Capturing starts after the first delivery, so the log line found below can only come from
    // the repeat.
    vx::LogCapture log;
    clock->Advance(179000);
    devices.RepeatLastPush();
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnRecv(").size(), 1u);
    EXPECT_TRUE(log.Contains("[CMsgCenter::OnServerPushMsg] repeated message", "smartdevice.msg.center"));

    // The window counts from the first delivery. Had the dropped repeat at 179 s started it anew,
    // this push two seconds later would be dropped as well.
    clock->Advance(2000);  // 181 s after the first
    devices.RepeatLastPush();
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnRecv("),
              (std::vector<std::string>{received, received}));
}

TEST_F(DataPointE2ETest, SetDataPointReportsTheBackEndsResultAndTheDevicesAcknowledgementOnce) {
    SetLamp(kLamp, 77);
    Settle();
    const std::string lamp = std::to_string(kLamp);
    // Two separate events carry cookie 77: this one with the back end's result for the send, and
    // the one below with the device's own answer and its points.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              std::vector<std::string>{"OnSendCCDataPointAskAckResult(0," + lamp + ",77)"});
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnACKDPMsg("),
              std::vector<std::string>{"OnACKDPMsg(" + lamp + ",7,77,5=on)"});
    const auto routed = devices.Routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].u64From, kTinyId);
    EXPECT_EQ(routed[0].u64To, kLamp);
    EXPECT_EQ(routed[0].dwSubType, 0x09u);
    EXPECT_NE(routed[0].dwSeq, 0u);
    EXPECT_EQ(routed[0].strApiName, "set_data_point");
    // SetLamp gives no sequence text. The "1" is added on the way out, and the device's answer is
    // matched to its cookie by it.
    EXPECT_EQ(routed[0].vecPoints, (std::vector<sim::SimDataPoint>{{5, "on", "string", "1"}}));

    // The same acknowledgement after the window no longer finds its cookie: an ordinary data point.
    clock->Advance(181000);
    devices.RepeatLastPush();
    Settle();
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnACKDPMsg(").size(), 1u);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnRecv("),
              std::vector<std::string>{"OnRecv(" + lamp + ",set_data_point_res,5=on)"});

    SetLamp(kBusy, 78);
    SetLamp(987654321, 79);  // a device the back end does not know
    Settle();
    // The count includes the lamp's outcome from the start of the test, so the two new ones stand
    // at indexes 1 and 2, in the order of the sends.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(").size(), 3u);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(")[1],
              "OnSendCCDataPointAskAckResult(4660," + std::to_string(kBusy) + ",78)");
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(")[2],
              "OnSendCCDataPointAskAckResult(2,987654321,79)");
    // Neither failed send produces an acknowledgement; the one event is still the lamp's from
    // before.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnACKDPMsg(").size(), 1u);
}

TEST_F(DataPointE2ETest, SequenceNumbersFrom2To31OnStillMatchTheirAcknowledgement) {
    // This sets the last number used, so the next send takes 0x7FFFFFFF + 1 = 2147483648. That no
    // longer fits a signed 32-bit integer, so both writing the number and reading it back from the
    // answer have to be unsigned for cookie 80 to be found.
    SetDataPointSeqForTest(0x7FFFFFFF);
    SetLamp(kLamp, 80);
    Settle();
    const auto routed = devices.Routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].vecPoints, (std::vector<sim::SimDataPoint>{{5, "on", "string", "2147483648"}}));
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnACKDPMsg("),
              std::vector<std::string>{"OnACKDPMsg(" + std::to_string(kLamp) + ",7,80,5=on)"});
}

TEST_F(DataPointE2ETest, ASendToDeviceZeroEndsInItsOneOutcome) {
    SetLamp(0, 81);
    Settle();
    // Comparing the whole vector shows that the caller gets exactly one outcome with its cookie,
    // although nothing was routed.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
              std::vector<std::string>{"OnSendCCDataPointAskAckResult(131073,0,81)"});
    EXPECT_TRUE(devices.Routed().empty());
}

TEST_F(DataPointE2ETest, ASendWithoutReplyEndsInTimeOutOnTheManualClock) {
    SetLamp(kMute, 5);
    Settle();
    // Three tries of 5000 ms make 15000 ms. At 14999 ms the send must still be open, and the next
    // millisecond ends it.
    clock->Advance(kHostTimeOutMs - 1);
    EXPECT_TRUE(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(").empty());
    clock->Advance(1);
    EXPECT_EQ(
        core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult("),
        std::vector<std::string>{"OnSendCCDataPointAskAckResult(131074," + std::to_string(kMute) + ",5)"});
}

// The body sizes are counted with the sequence texts the two sends will carry: "1", then "2".
TEST_F(DataPointE2ETest, A649ByteBodyGoesAsCCMessageAnd650BytesFallBackToTheBufferMessage) {
    std::string type = "string";
    // Finds a value whose encoded body has exactly `target` bytes by growing it one character at a
    // time from 400. It returns an empty string if no length below 800 fits, which the assertions
    // after it catch.
    auto valueFor = [&](uint32_t target, const char* seq) {
        for (std::string value(400, 'v'); value.size() < 800; value.push_back('v')) {
            std::string seqText = seq;
            // Built anew in each round, because push_back may move the value's buffer and because
            // the sequence text is local to the round.
            tag_st_data_point point = Point(5, value, type);
            point.bufSeq = {reinterpret_cast<uint8_t*>(seqText.data()),
                            static_cast<uint32_t>(seqText.size())};
            std::string body;
            // 14 is the length of "set_data_point" without its terminator. The name is encoded
            // into the body too, so it has to be the one SetDataPoint sends.
            EncodeDataPoints(reinterpret_cast<const uint8_t*>("set_data_point"), 14, &point, 1, &body);
            if (body.size() == target) return value;
        }
        return std::string();
    };
    // The order matters: the 649-byte value is sent first and takes sequence "1", the 650-byte one
    // takes "2". An extra send before them could lengthen the sequence text and shift both sizes.
    std::string at649 = valueFor(649, "1"), at650 = valueFor(650, "2");
    ASSERT_FALSE(at649.empty());
    ASSERT_FALSE(at650.empty());

    SetLamp(kLamp, 1, at649.c_str());
    Settle();
    ASSERT_EQ(devices.Routed().size(), 1u);
    EXPECT_EQ(devices.Routed()[0].bufBody.GetSize(), 649u);
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(")[0],
              "OnSendCCDataPointAskAckResult(0," + std::to_string(kLamp) + ",1)");

    SetLamp(kLamp, 2, at650.c_str());
    Settle();
    EXPECT_EQ(devices.Routed().size(), 1u);  // nothing more left as a CC message
    // It waits as a small-file upload for an authorisation this back end never gives.
    EXPECT_EQ(GetMiniFileTransIMPL()->GetQueueSize(), 1u);
    // Still only the first send's outcome: the second has none while its upload waits.
    EXPECT_EQ(core::testing::ProcessListener().EventsStarting("OnSendCCDataPointAskAckResult(").size(), 1u);
}

TEST_F(DataPointE2ETest, ATextMessageTravelsAsCompactSortedJson) {
    uint32_t cookie = 0;
    // The one time given fills both appear_time and msg_time, and 42 becomes the point's sequence
    // text. The cookie is not passed in but handed back, and is 1 for the first message.
    ASSERT_TRUE(GetIMEngine()->SendTextMsg(1767225600, kLamp, "hi \"you\"", 42, &cookie));
    Settle();
    EXPECT_EQ(cookie, 1u);
    const auto routed = devices.Routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].strApiName, "set_data_point");
    // The keys stand in alphabetical order without spaces, and the quotes inside the title are
    // escaped. The comparison is byte for byte, so a change in the JSON writer's layout fails
    // here.
    EXPECT_EQ(routed[0].vecPoints,
              (std::vector<sim::SimDataPoint>{
                  {10000, R"({"appear_time":1767225600,"msg_time":1767225600,"title":"hi \"you\""})",
                   "string", "42"}}));
}

}  // namespace
