// Buffer messages end to end: a data point too large for a CC message leaves as an uploaded small
// file announced by a CC message of sub type 0x24, and an announcement a device pushes is fetched,
// checked and delivered whole as OnRecv.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/messaging/data_point.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "sim/backend_devices.h"
#include "sim/backend_small_file_auth.h"
#include "sim/buffer_announcement.h"
#include "sim/small_file_server.h"
#include "sim/wire.h"
#include "tests/signed_in_session.h"

namespace {

constexpr uint64_t kLamp = 9000000002ULL;
constexpr uint32_t kSubTypeBuffMsg = 0x24;
constexpr const char* kBusiness = "10000-DataPoint";

// Process-wide because OnAck is a plain function and can carry no test state, and atomic so that
// the test can read them whichever thread the ack comes on. The error starts at 0xFFFFFFFF, so an
// ack that never came cannot pass for success, which is 0.
std::atomic<int> g_nAcks{0};
std::atomic<uint32_t> g_dwAckError{0xFFFFFFFF};

// The error is stored before the count goes up, so a waiter that sees the count above zero reads
// the error of that ack and not the initial value.
void OnAck(uint32_t error, uint64_t, uint32_t) {
    g_dwAckError = error;
    ++g_nAcks;
}

std::string Md5Text(const CBIBuffer& bytes) {
    const auto digest = vx::Md5(bytes.Span());
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Waits (real time: the small file moves on a transfer thread over loopback) for `done`.
template <class F>
bool WaitUntil(F done) {
    // Gives up after 1000 naps of 10 ms, about ten seconds. The condition is asked again on
    // return, so it must stay true once it has been true.
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class BufferMsgE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeThisProcess();
        devices.SetAccount(e2e::kTinyId);
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { s.host->InjectPush(seq, body); });
        devices.AddDevice(kLamp, {});
        ASSERT_TRUE(s.SignIn());
    }
    // The host goes first, while the devices, auth and server objects still exist; left to member
    // order, devices and auth would be destroyed before the session.
    void TearDown() override { s.host.reset(); }

    // A stored payload as the data points carry it: {1: client type, 2: data-point message}.
    sim::SimBufferAnnouncement Announce(const std::string& value) {
        CBIBuffer payload;
        sim::PutVarintField(payload, 1, 7);
        sim::PutBytesField(payload, 2, sim::EncodeSimDataPoints("dp_report", {{1001, value, "string", "1"}}));
        sim::SimBufferAnnouncement a;
        a.strBusiness = kBusiness;
        a.strFileId = server.Store(payload);
        a.strMd5 = Md5Text(payload);
        return a;
    }
    void Push(const sim::SimBufferAnnouncement& a) {
        devices.PushMessage(kLamp, kSubTypeBuffMsg, sim::EncodeSimBufferAnnouncement(a));
        s.Settle();
    }

    // Declaration order matters: auth is built from the session's back end and the server, and
    // devices from the back end, so both must come before them.
    sim::SmallFileServer server{"sim_mini"};
    e2e::SignedInSession s;
    sim::SmallFileAuthService auth{s.backend, server};
    sim::DeviceService devices{s.backend};
};

TEST_F(BufferMsgE2ETest, ALargeDataPointTravelsAsAnUploadedFileAndAnAnnouncement) {
    std::string value(700, 'x');
    // The letters cycle from a to z, index 26 being a again and index 699 being x, so a lost or
    // misplaced piece can show in the final comparison where a run of one letter would hide it.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
    std::string type = "string";
    tag_st_data_point point;
    point.dwPropertyId = 1001;
    point.bufValueData = {reinterpret_cast<uint8_t*>(value.data()), static_cast<uint32_t>(value.size())};
    point.bufValueType = {reinterpret_cast<uint8_t*>(type.data()), static_cast<uint32_t>(type.size())};
    DeviceSdkApi::SetDataPoint(kLamp, &point, 1, 5, &OnAck, true, 0xFFFFFFFF, 1);
    s.Settle();
    // The session is settled again on each round, so that work which follows the upload's end on
    // the transfer thread gets run.
    ASSERT_TRUE(WaitUntil([&] {
        s.Settle();
        return g_nAcks.load() > 0;
    }));
    EXPECT_EQ(g_nAcks.load(), 1);
    EXPECT_EQ(g_dwAckError.load(), 0u);

    const auto routed = devices.Routed();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].u64To, kLamp);
    EXPECT_EQ(routed[0].dwSubType, kSubTypeBuffMsg);
    const auto a = sim::DecodeSimBufferAnnouncement(routed[0].bufBody);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->strBusiness, kBusiness);
    EXPECT_EQ(a->dwMode, 1u);
    EXPECT_FALSE(a->strFileKey.empty());
    const auto stored = server.Content(a->strFileId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Md5Text(*stored), a->strMd5);
    auto fields = sim::ParseMessage(*stored);
    ASSERT_TRUE(fields);
    const sim::WireField* body = sim::Find(*fields, 2, true);
    ASSERT_NE(body, nullptr);
    std::string api;
    std::vector<sim::SimDataPoint> points;
    ASSERT_TRUE(sim::DecodeSimDataPoints(body->bufBytes, api, points));
    EXPECT_EQ(api, "set_data_point");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].strValue, value);
}

TEST_F(BufferMsgE2ETest, AnAnnouncedPayloadArrivesWholeAsOnRecvAndABadOneNever) {
    vx::LogCapture log;
    sim::SimBufferAnnouncement wrongDigest = Announce("tampered");
    // Flipping the lowest bit of one byte keeps the digest's length and surely changes its value,
    // so only the comparison can reject it.
    wrongDigest.strMd5[0] = static_cast<char>(wrongDigest.strMd5[0] ^ 1);
    Push(wrongDigest);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("md5 check failed!"); }));

    sim::SimBufferAnnouncement other = Announce("never fetched");
    other.dwMode = 2;
    // Taken after the bad payload's check has failed, so its fetch is already counted and the
    // difference at the end covers just the two later announcements.
    const size_t requests = server.Requests().size();
    Push(other);

    const std::string value(800, 'v');
    Push(Announce(value));
    ASSERT_FALSE(e2e::Listener().WaitFor("OnRecv(").empty());
    EXPECT_EQ(e2e::Listener().Values(), std::vector<std::string>{value});
    EXPECT_EQ(server.Requests().size(), requests + 1);  // one range of the good payload, none for mode 2
}

}  // namespace
