/*
 * Checks the address conversions in both directions, the refusal of malformed text and the local
 * address with and without an override. The local address depends on the machine, so it is
 * compared with itself and not with a fixed value.
 */
#include "platform/base/net.h"

#include <gtest/gtest.h>

namespace {

TEST(NetTest, DottedTextAndHostOrderNumbersConvertBothWays) {
    const struct {
        const char* text;
        uint32_t ip;
    } cases[] = {
        {"127.0.0.1", 0x7F000001},       {"192.168.1.20", 0xC0A80114}, {"0.0.0.1", 0x00000001},
        {"255.255.255.255", 0xFFFFFFFF}, {"10.0.255.7", 0x0A00FF07},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vxnet_strtoip(c.text), c.ip) << c.text;
        EXPECT_EQ(vxnet_iptostr(c.ip), c.text) << c.text;
    }
}

TEST(NetTest, BadTextGivesZero) {
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.-4", "a.b.c.d", "1.2.3.4 ", "::1"}) {
        EXPECT_EQ(vxnet_strtoip(bad), 0u) << bad;
    }
    EXPECT_EQ(vxnet_strtoip(nullptr), 0u);
}

TEST(NetTest, LocalIpIsOverridableAndNeverLoopback) {
    EXPECT_TRUE(vxnet_init());
    const uint32_t real = vxnet_getlocalip(0);
    // The top byte is the first dotted part, 127 for loopback. A machine without a network gives 0
    // and passes too.
    EXPECT_NE(real >> 24, 127u);
    EXPECT_EQ(vxnet_getlocalip(1), real);

    vx::SetLocalIpOverride(0x7F000001);
    EXPECT_EQ(vxnet_getlocalip(0), 0x7F000001u);
    vx::SetLocalIpOverride(0);
    EXPECT_EQ(vxnet_getlocalip(0), 0u);  // "no network" is a valid override
    // The override is process-wide, so it is removed here lest later tests see it.
    vx::SetLocalIpOverride(std::nullopt);
    EXPECT_EQ(vxnet_getlocalip(0), real);
}

}  // namespace
