/*
 * Drives the buddy service through the back end's commands, with hand-written big-endian bodies,
 * as well as by direct calls. The fixture gives two accounts tiny ids and lists one camera under
 * the first as its administrator. The tests then follow a share from the request to the receiver's
 * poll, check that a sent message keeps its bytes, and feed the poll decoder broken answers.
 */
#include "sim/buddy_share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"

namespace sim {
namespace {

// The fixture maps account 10001 (0x2711) to the first id and account 10005 (0x2715) to the
// second; the bodies below name the accounts, the database the tiny ids.
constexpr uint64_t kSharerTiny = 11, kReceiverTiny = 15;
constexpr uint64_t kCamera = 9100000001ULL;

CBIBuffer Bytes(const std::vector<uint8_t>& bytes) {
    CBIBuffer out;
    out.Append(bytes.data(), bytes.size());
    return out;
}

std::vector<uint8_t> Of(const CBIBuffer& buffer) {
    return std::vector<uint8_t>(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetSize());
}

class BuddyShareServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.AddProduct({1000000202, "Camera", 2});
        db.AddDevice({kCamera, 1000000202, "CAM-1", "Porch & yard", "", 10});
        // The listing as administrator is what lets 10001 share the camera.
        db.List(kSharerTiny, {kCamera, kSimAdmin, ""});
        share.SetTinyId(10001, kSharerTiny);
        share.SetTinyId(10005, kReceiverTiny);
    }
    std::optional<CBIBuffer> Run(const char* cmd, const std::vector<uint8_t>& body) {
        return backend.Handle({cmd, 0, Bytes(body)});
    }

    // Members are built in this order and destroyed in reverse, so the back end exists before the
    // database and the service that take a reference to it, and outlives both.
    vx::ScopedManualClock clock;
    Backend backend;
    DeviceDatabase db{backend};
    BuddyShareService share{backend, db, "http://icons"};
};

TEST_F(BuddyShareServiceTest, AShareLetsTheReceiverBindAndQueuesTheShareMessage) {
    // 10001 shares over the link; the receiver, an unknown account and a device it does not
    // administer are refused.
    const std::vector<uint8_t> shareBody = {0, 0, 0x27, 0x11, 0, 0, 0x27, 0x15, 0, 0, 0, 2, 0x1E, 0x66, 0xFB, 0x01};
    // The last eight bytes of the body are the camera's id: 9100000001 is 0x21E66FB01.
    EXPECT_EQ(Of(*Run(kBuddyShareCmd, shareBody)), std::vector<uint8_t>{1});
    EXPECT_EQ(db.Listings(kReceiverTiny), (std::vector<SimListing>{{kCamera, kSimInvited, ""}}));
    EXPECT_EQ(Of(*Run(kBuddyShareCmd, shareBody)), std::vector<uint8_t>{0});  // listed already
    EXPECT_FALSE(share.ShareDevice(10005, 10001, kCamera));
    // Account 10009 was never given a tiny id, so the service refuses before it asks the database.
    EXPECT_FALSE(share.ShareDevice(10001, 10009, kCamera));
    // Three bytes cannot hold even the first account, so there is no answer, not a 0.
    EXPECT_FALSE(Run(kBuddyShareCmd, {0, 0, 0x27}));

    const auto messages = DecodeBuddyPollAnswer(*Run(kBuddyPollCmd, {0, 0, 0x27, 0x15}));
    ASSERT_TRUE(messages);
    // Only the first share queued a message; the refused attempts left nothing behind.
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].sender, 10001u);
    // The product id 1000000202 gives the folders 00/00/02/02 from its last eight digits. The
    // ampersand in the device's name arrives escaped, and so do those between the link's
    // arguments.
    EXPECT_EQ((*messages)[0].xml,
              "<msg url=\"https://share.nexsim/device?args=uin%3D10001&amp;din=9100000001&amp;public_device=0\">"
              "<item><title>Porch &amp; yard</title><picture cover=\"http://icons/00/00/02/02/1000000202.png\"/>"
              "</item><source name=\"NEX\" appid=\"0\"/></msg>");
    // A poll takes what it answered.
    EXPECT_EQ(Of(*Run(kBuddyPollCmd, {0, 0, 0x27, 0x15})), (std::vector<uint8_t>{0, 0}));
}

TEST_F(BuddyShareServiceTest, SentMessagesAreCarriedAsTheyStand) {
    // Read before the send and expected in the answer, so the clock must not move between the two.
    const uint32_t now = vx_time();
    EXPECT_EQ(Of(*Run(kBuddySendCmd, {0, 0, 0x27, 0x11, 0, 0, 0x27, 0x15, '<', 'x', '/', '>'})),
              std::vector<uint8_t>{1});
    // The random is 1 because each test gets a new fixture, and with it a counter that starts at
    // 1.
    const std::vector<uint8_t> expected = {0,    1,                                                         // count
                                           0,    0,    0x27, 0x11,                                          // sender
                                           uint8_t(now >> 24), uint8_t(now >> 16), uint8_t(now >> 8), uint8_t(now),
                                           0,    0,    0,    1,                                             // random
                                           0,    0,    0,    4,    '<', 'x', '/', '>'};
    EXPECT_EQ(Of(*Run(kBuddyPollCmd, {0, 0, 0x27, 0x15})), expected);
    std::vector<uint8_t> tooLong = {0, 0, 0x27, 0x11, 0, 0, 0x27, 0x15};
    // Makes the XML one byte longer than the limit; the eight bytes of the two accounts do not
    // count towards it.
    tooLong.resize(tooLong.size() + kMaxBuddyXml + 1, 'x');
    EXPECT_FALSE(Run(kBuddySendCmd, tooLong));
}

TEST(BuddyPollAnswer, RefusesWhatIsNotOne) {
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0},
        {0, 1, 0, 0, 0x27, 0x11},                                       // cut in a message
        {0, 1, 0, 0, 0x27, 0x11, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 'x'},  // text shorter than its length
        {0, 1, 0, 0, 0x27, 0x11, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x40, 1},   // a length past the limit
        {0, 0, 7},                                                      // bytes after the messages
    };
    // The size is printed on failure to tell which of the inputs was accepted.
    for (const auto& bytes : bad) EXPECT_FALSE(DecodeBuddyPollAnswer(Bytes(bytes))) << bytes.size();
    // A count of zero with nothing after it is a valid answer, an empty list and not a refusal.
    EXPECT_EQ(DecodeBuddyPollAnswer(Bytes({0, 0}))->size(), 0u);
}

}  // namespace
}  // namespace sim
