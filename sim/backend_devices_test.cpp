/*
 * Drives the simulated device service through the back end with hand-encoded protobuf bytes and
 * compares answers and pushes with expected bytes. The fixture's Send hands a request to the back
 * end and returns the service's answer, while the push sink set in the constructor collects what
 * the service sends unasked. The tests cover routing to a known device, the result for an unknown
 * one, and the layout and repetition of a push.
 */
#include "sim/backend_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/testing/hex.h"
#include "platform/base/clock.h"

namespace {

using core::testing::Hex;

// A CC message from 144 to device 1000, sub type 9, sequence 7, whose body is the data-point
// message {1: "set_data_point", 2: {1: 5, 2: "on", 4: "1"}}.
const std::string kTypeBlock = "08b104 1009 1807 20ac02 3001 3800";
const std::string kInstPair =
    "0a0f 08fe07 1000 1800 2000 2800 3000 3a00 "
    "1a11 08fe07 1002 1803 2004 2805 3006 3a02aabb ";
// The length bytes count what is nested inside them, so an edit has to be carried outwards: the
// 36-byte instance pair with its 2-byte prefix and the 12-byte route make 0x32 = 50, and the whole
// head is the 0x4c = 76 in kRequest. In the route, 9001 is the varint for 144 and e807 the one for
// 1000.
const std::string kCCHead = "0a0e " + kTypeBlock + " 1232 0a24 " + kInstPair +
                            "120a 089001 10e807 2805 3004 "
                            "2206 10ffffffff0f ";
const std::string kDataPoints = "0a0e 7365745f646174615f706f696e74 1209 0805 12026f6e 220131";
const std::string kRequest = "0a6d 0a4c " + kCCHead + "121d 121b " + kDataPoints;

class DeviceServiceTest : public ::testing::Test {
protected:
    DeviceServiceTest() {
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { pushes.emplace_back(seq, body); });
    }
    std::optional<CBIBuffer> Send(const std::string& hex) {
        return backend.Handle({sim::kMsgSendCommand, 6, Hex(hex)});
    }

    vx::ScopedManualClock clock;  // wall time 1767225600 s
    // devices is constructed from backend, so backend has to be declared before it.
    sim::Backend backend;
    sim::DeviceService devices{backend};
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;
};

TEST_F(DeviceServiceTest, SendsAreRoutedByTheirPeerRouteAndAnsweredWithTheDevicesResult) {
    struct Case {
        const char* name;
        sim::SimDevice device;
        std::optional<std::string> answer;  // nothing: no answer
    } cases[] = {
        {"answering device", {}, "0a02 0800"},
        {"device with a result of its own", {0x1234, false, true}, "0a03 08b424"},
        {"silent device", {0, true, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adding id 1000 again replaces the device of the case before. The second case's result
        // 0x1234 = 4660 comes back as the varint b424.
        devices.AddDevice(1000, c.device);
        const auto answer = Send(kRequest);
        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (answer) EXPECT_EQ(*answer, Hex(*c.answer));
    }
    // The silent device's request is recorded as well, hence three entries for two answers.
    const auto routed = devices.Routed();
    ASSERT_EQ(routed.size(), 3u);
    EXPECT_EQ(routed[0].u64From, 144u);
    EXPECT_EQ(routed[0].u64To, 1000u);
    EXPECT_EQ(routed[0].dwSubType, 9u);
    EXPECT_EQ(routed[0].dwSeq, 7u);
    EXPECT_EQ(routed[0].strApiName, "set_data_point");
    EXPECT_EQ(routed[0].vecPoints, (std::vector<sim::SimDataPoint>{{5, "on", "", "1"}}));
    EXPECT_EQ(pushes.size(), 1u);  // only the answering device acknowledged

    devices.AddDevice(1000, {});
    backend.Handle({sim::kMsgSendCommand, 6, Hex("0a02 0a00")});  // no type block
    EXPECT_EQ(devices.GetMalformedCount(), 1u);
}

TEST_F(DeviceServiceTest, UnknownDevicesGetTheirResultAndNoAcknowledgement) {
    EXPECT_EQ(Send(kRequest), Hex("0a02 0802"));
    EXPECT_TRUE(pushes.empty());
}

// The whole push can be compared because the manual clock fixes both times (80f2d6ca06 is
// 1767225600) and the random field is reproducible.
TEST_F(DeviceServiceTest, PushesFollowTheLayoutWithoutFramingAndRepeatUnchanged) {
    devices.SetAccount(144);
    devices.PushDataPoints(1000, "set_data_point", {{5, "on", "string", "1"}});
    devices.RepeatLastPush();
    const CBIBuffer expected =
        Hex("0a37 "
            "0a18 08b104 1009 1801 20e9b6cd45 2880f2d6ca06 3080f2d6ca06 "  // 0x231/9, seq 1, random, times
            "121b 0a0f 1a0d 0800 1000 1800 2000 289221 3000 "              // sender instance, product 4242
            "1208 08e807 109001 2807 "                                     // 1000 -> 144, client type 7
            "1225 1223 0a0e 7365745f646174615f706f696e74 1211 0805 12026f6e 1a06737472696e67 220131");
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].second, expected);
    EXPECT_EQ(pushes[1].second, expected);
    EXPECT_NE(pushes[0].first, pushes[1].first);  // delivered again under a new host number
}

}  // namespace
