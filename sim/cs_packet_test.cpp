#include "sim/cs_packet.h"

#include <gtest/gtest.h>

#include "core/testing/hex.h"

namespace {

using core::testing::Hex;

// A request packet spelled out field by field: start, length 37, 0x1F42, command 0x0031, sequence
// 0x0002, device id, 03 06 00, app type 2, product id 0x1E8, zero word, a 4-byte body, end.
const CBIBuffer kRequest =
    Hex("02 0025 1f42 0031 0002 1122334455667788 030600 00000002 000001e8 00000000 deadbeef 03");

TEST(SimCsPacketTest, ReadsTheRequestLayout) {
    auto packet = sim::ParseCsRequest(kRequest);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->wCmd, 0x31);
    EXPECT_EQ(packet->wSeq, 2);
    EXPECT_EQ(packet->ddwDin, 0x1122334455667788u);
    EXPECT_EQ(packet->dwAppType, 2u);
    EXPECT_EQ(packet->dwProductId, 0x1E8u);
    EXPECT_EQ(packet->bufBody, Hex("deadbeef"));
}

TEST(SimCsPacketTest, RefusesEveryDamagedRequest) {
    for (size_t len = 0; len < kRequest.GetSize(); ++len) {
        EXPECT_FALSE(sim::ParseCsRequest(CBIBuffer(kRequest.GetBuffer(), len))) << "prefix of " << len;
    }
    for (size_t at : {size_t{0}, size_t{2}, size_t{4}, kRequest.GetSize() - 1}) {
        CBIBuffer damaged = kRequest;
        damaged[at] ^= 0x40;
        EXPECT_FALSE(sim::ParseCsRequest(damaged)) << "byte " << at;
    }
}

TEST(SimCsPacketTest, WritesTheReplyLayout) {
    // Start, length 23, 0x1F42, command, sequence, device id, three unread bytes, body, end.
    EXPECT_EQ(sim::BuildCsReply(0x31, 2, 0x1122334455667788u, Hex("abcd")),
              Hex("02 0017 1f42 0031 0002 1122334455667788 000000 abcd 03"));
    EXPECT_EQ(sim::BuildCsReply(0x31, 2, 0, CBIBuffer(0xFFFF, 0)).GetSize(), 0u);
}

}  // namespace
