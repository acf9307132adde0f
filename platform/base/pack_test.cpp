/*
 * Checks the packer by writing values, comparing the exact bytes, and reading them back with the
 * same flag. The exact bytes matter because a round trip alone would also pass if writer and
 * reader shared a wrong order. Further tests cover reads that ask for too much and a reader over
 * null.
 */
#include "platform/base/pack.h"

#include <gtest/gtest.h>

namespace {

// One byte order with the bytes it must produce; the raw bytes at the end are the same in both
// orders.
struct EndianCase {
    int bigEndian;
    CBIBuffer expected;
};

class PackEndianTest : public ::testing::TestWithParam<EndianCase> {};

// Each byte of the integers has its own value, 01 to 0F, so a misplaced byte shows up at its
// position.
TEST_P(PackEndianTest, WritesEveryWidthInItsByteOrderAndReadsItBack) {
    const auto& c = GetParam();
    CBIPack writer(c.bigEndian);
    writer.PutU8(0x01);
    writer.PutU16(0x0203);
    writer.PutU32(0x04050607);
    writer.PutU64(0x08090A0B0C0D0E0FULL);
    writer.PutBuf(CBIBuffer{0xAA, 0xBB});
    EXPECT_EQ(writer.GetBuffer(), c.expected);
    // 1 + 2 + 4 + 8 bytes of integers and 2 raw bytes.
    EXPECT_EQ(writer.GetSize(), 17u);

    // The reader below only points into these bytes, so they need a variable that outlives it.
    const CBIBuffer bytes = writer.Detach();
    EXPECT_EQ(writer.GetSize(), 0u);
    CBIPack reader(bytes.GetBuffer(), bytes.GetSize(), c.bigEndian);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    CBIBuffer buf;
    ASSERT_TRUE(reader.GetU8(u8) && reader.GetU16(u16) && reader.GetU32(u32) && reader.GetU64(u64));
    // The raw bytes start right after the 15 bytes of integers.
    EXPECT_EQ(reader.Offset(), 15u);
    ASSERT_TRUE(reader.GetBuf(2, buf));
    EXPECT_EQ(u8, 0x01);
    EXPECT_EQ(u16, 0x0203);
    EXPECT_EQ(u32, 0x04050607u);
    EXPECT_EQ(u64, 0x08090A0B0C0D0E0FULL);
    EXPECT_EQ(buf, (CBIBuffer{0xAA, 0xBB}));
    EXPECT_EQ(reader.Remaining(), 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ByteOrders, PackEndianTest, ::testing::Values(
    EndianCase{1, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xAA, 0xBB}},
    EndianCase{0, {0x01, 0x03, 0x02, 0x07, 0x06, 0x05, 0x04,
                   0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0xAA, 0xBB}}));
// clang-format on

TEST(PackTest, ReadsPastTheEndFailAndTouchNothing) {
    const uint8_t bytes[3] = {1, 2, 3};
    CBIPack reader(bytes, sizeof bytes);
    // Two bytes remain after this, fewer than each of the four failing calls below asks for.
    ASSERT_TRUE(reader.Skip(1));
    // The starting values differ from the input, so a partly written output would be noticed.
    uint32_t u32 = 0xDEADBEEF;
    uint64_t u64 = 7;
    CBIBuffer buf{9};
    EXPECT_FALSE(reader.GetU32(u32));
    EXPECT_FALSE(reader.GetU64(u64));
    EXPECT_FALSE(reader.GetBuf(3, buf));
    EXPECT_FALSE(reader.Skip(3));
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(buf, CBIBuffer{9});
    EXPECT_EQ(reader.Offset(), 1u);

    uint16_t u16 = 0;
    // Exactly two bytes are left, so this read succeeds, which also proves that the failures did
    // not move the position.
    EXPECT_TRUE(reader.GetU16(u16));
    EXPECT_EQ(u16, 0x0203);
    uint8_t u8 = 5;
    EXPECT_FALSE(reader.GetU8(u8));
    EXPECT_EQ(u8, 5);
}

TEST(PackTest, NullReaderHasNothingToRead) {
    // The claimed length of 10 must be ignored when there is no data.
    CBIPack reader(nullptr, 10);
    uint8_t u8 = 0;
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_FALSE(reader.GetU8(u8));
}

}  // namespace
