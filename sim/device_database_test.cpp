#include "sim/device_database.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/testing/hex.h"
#include "platform/base/clock.h"

namespace {

using core::testing::Hex;

constexpr uint64_t kTiny = 9;
constexpr uint64_t kOtherTiny = 10;

class DeviceDatabaseTest : public ::testing::Test {
protected:
    DeviceDatabaseTest() {
        db.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { pushes.emplace_back(seq, body); });
        db.AddProduct({7, "Lamp", 3, 5, {}, {}, "", {}});
        db.AddDevice({5, 7, "S", "N", "tok"});
    }
    std::optional<CBIBuffer> Call(const char* serviceCmd, const std::string& hex) {
        return backend.Handle({serviceCmd, 0x10000, Hex(hex)});
    }

    vx::ScopedManualClock clock;  // wall time 1767225600 s
    sim::Backend backend;
    sim::DeviceDatabase db{backend};
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;
};

// Envelope {1: 0x634, 2: 0, 3: 0, 4: {1: tiny id 9, 2: 0}}.
TEST_F(DeviceDatabaseTest, TheDeviceListAnswersInTheServicesLayout) {
    EXPECT_EQ(Call("KelpSvc_device.0x634", "08b40c 1000 1800 2204 0809 1000"),
              Hex("08b40c 18dc08"));  // 0x45C
    db.List(kTiny, {5, sim::kSimAdmin, "R"});
    // {1: 0x634, 3: 0, 4: {2: {1: 5, 2: 1, 3: {1: "S", 2: 7, 3: "N"}, 4: "R"}}}
    EXPECT_EQ(Call("KelpSvc_device.0x634", "08b40c 1000 1800 2204 0809 1000"),
              Hex("08b40c 1800 2213 1211 0805 1001 1a08 0a0153 1007 1a014e 220152"));
}

// Bind envelopes {1: 0x632, 2: 0, 3: 0, 4: {1: tiny id, 2: din 5, [3: token], 4: ""}}.
TEST_F(DeviceDatabaseTest, ABindNeedsAnInvitationOrTheDevicesTokenAndOnlyTheFirstBinderAdministers) {
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 2206 0809 1005 2200"), Hex("08b20c 1811"));
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 220b 0809 1005 1a03746f6b 2200"),
              Hex("08b20c 1800 2202 1801"));
    db.List(kOtherTiny, {5, sim::kSimInvited, ""});  // invited: no token needed
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 2206 080a 1005 2200"),
              Hex("08b20c 1800 2202 1800"));
    EXPECT_EQ(db.Listings(kOtherTiny), (std::vector<sim::SimListing>{{5, sim::kSimMember, ""}}));

    // A member cannot erase; the administrator can, and the device leaves every list.
    EXPECT_EQ(Call("KelpSvc_device.0x630", "08b00c 1000 1800 2204 080a 1005"), Hex("08b00c 1812"));
    EXPECT_EQ(Call("KelpSvc_device.0x630", "08b00c 1000 1800 2204 0809 1005"), Hex("08b00c 1800"));
    EXPECT_TRUE(db.Listings(kTiny).empty());
    EXPECT_TRUE(db.Listings(kOtherTiny).empty());
}

// Device 6's product binds without a token: once its owner has it, only an account it was shared
// with may bind it. Bind envelopes as above, for din 6 and tiny ids 9, 10 and 11.
TEST_F(DeviceDatabaseTest, AnOwnedDeviceBindsOnlyForAnAccountItWasSharedWith) {
    constexpr uint64_t kThirdTiny = 11;
    db.AddProduct({8, "Plug", 3, 0, {}, {}, "", {}});
    db.AddDevice({6, 8, "S6", "N6", ""});
    EXPECT_FALSE(db.Share(kTiny, kOtherTiny, 6));  // nobody owns it yet
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 2206 0809 1006 2200"), Hex("08b20c 1800 2202 1801"));
    EXPECT_FALSE(db.Share(kOtherTiny, kThirdTiny, 6));  // not the owner's to share
    EXPECT_TRUE(db.Share(kTiny, kOtherTiny, 6));
    EXPECT_FALSE(db.Share(kTiny, kOtherTiny, 6));
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 2206 080b 1006 2200"), Hex("08b20c 1814"));
    EXPECT_TRUE(db.Listings(kThirdTiny).empty());
    EXPECT_EQ(Call("KelpSvc_device.0x632", "08b20c 1000 1800 2206 080a 1006 2200"), Hex("08b20c 1800 2202 1800"));
    EXPECT_EQ(db.Listings(kOtherTiny), (std::vector<sim::SimListing>{{6, sim::kSimMember, ""}}));
}

// {1: {1: 0}, 2: {1: {1: 6, 2: {2: S}}, 1: {1: 99}}} with S = {2: 10, 31: {2: {3: 77, 4: 3}}, 37: {1: 2, 2:
// "", 3: "v", 4: ""}}.
TEST_F(DeviceDatabaseTest, TheStatusAnswerCarriesEachDevicesFirstStatusBlock) {
    db.SetStatus(5, 10);
    db.AddDevice({6, 7, "T", "M", "", 10, 77, 3, 2, "", "v", ""});
    // The query {1: {1: 69992480, 2: 6, 2: 99, 3: 1020}}: 99 is unknown and gets no block.
    EXPECT_EQ(Call("im_pullstatus.pull_status", "0a0c 08a080b021 1006 1063 18fc07"),
              Hex("0a02 0800 1223 0a1d 0806 1219 1217 100a fa0106 1204 184d 2003 aa0209 0802 1200 1a0176 2200"
                  " 0a02 0863"));
}

TEST_F(DeviceDatabaseTest, ANoticeByTheServerRouteHasTheLayoutOfAPush) {
    db.PushNotice13(kTiny, 5, 2, "x", true);
    ASSERT_EQ(pushes.size(), 1u);
    // {1: head {1: type {1: 0x231, 2: 0x13, 3: 1, 4: random, 5: time, 6: time}, 2: {6: {1: 5, 3: 1}}},
    //  2: {2: {1: 2, 2: "x"}}}
    EXPECT_EQ(pushes[0].second, Hex("0a23 0a19 08b104 1013 1801 208180b4f705 2880f2d6ca06 3080f2d6ca06"
                                    " 1206 3204 0805 1801"
                                    " 1207 1205 0802 120178"));
    db.PushNotice13(kTiny, 5, 2, "x", false);  // by the peer route, to the account
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_NE(pushes[1].second.View().find(std::string_view("\x12\x06\x12\x04\x08\x05\x10\x09", 8)),
              std::string_view::npos);
}

}  // namespace
