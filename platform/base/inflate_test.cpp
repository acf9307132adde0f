/*
 * Checks Inflate against streams made by zlib itself. One test compresses a repeatable pattern as
 * zlib and gzip and expects the same bytes back; the other damages such a stream in several ways
 * and expects a refusal that leaves the output buffer as it was. Both pass tight output limits, so
 * the boundary is checked from either side.
 */
#include "platform/base/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/base/log.h"

namespace {

// Window bits of 15 write a zlib header; adding 16 writes a gzip one.
CBIBuffer Deflate(const CBIBuffer& plain, int windowBits = 15) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sized from the bound for the whole input, because the single Z_FINISH call below must end
    // the stream.
    CBIBuffer out(deflateBound(&zs, plain.GetSize()) + 32);
    zs.next_in = const_cast<Bytef*>(plain.GetBuffer());
    zs.avail_in = static_cast<uInt>(plain.GetSize());
    zs.next_out = out.GetBuffer();
    zs.avail_out = static_cast<uInt>(out.GetSize());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.Resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

CBIBuffer Sample(size_t len) {
    CBIBuffer plain(len);
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>((i * i) % 251);
    return plain;
}

TEST(InflateTest, ZlibAndGzipStreamsRoundTrip) {
    for (size_t len : {0, 1, 1000, 300000}) {
        const CBIBuffer plain = Sample(len);
        for (int windowBits : {15, 15 + 16}) {
            const CBIBuffer packed = Deflate(plain, windowBits);
            CBIBuffer out;
            // The limit equals the plain length, so an output that exactly fills it must pass,
            // even at length 0.
            ASSERT_TRUE(vx::Inflate(packed.GetBuffer(), packed.GetSize(), out, len))
                << len << " " << windowBits;
            EXPECT_EQ(out, plain);
        }
    }
    // compress() is what a server-side zlib user would call.
    const CBIBuffer plain = Sample(5000);
    uLongf packedLen = compressBound(plain.GetSize());
    CBIBuffer packed(packedLen);
    ASSERT_EQ(compress(packed.GetBuffer(), &packedLen, plain.GetBuffer(), plain.GetSize()), Z_OK);
    CBIBuffer out;
    ASSERT_TRUE(vx::Inflate(packed.GetBuffer(), packedLen, out, plain.GetSize()));
    EXPECT_EQ(out, plain);
}

TEST(InflateTest, BadInputFailsAndLeavesOutputAlone) {
    const CBIBuffer plain = Sample(20000);
    const CBIBuffer packed = Deflate(plain);
    CBIBuffer corrupt = packed;
    corrupt[packed.GetSize() / 2] ^= 0xFF;
    CBIBuffer trailing = packed;
    trailing.Append(uint8_t{0});
    const CBIBuffer garbage("this is not a compressed stream at all");

    const struct {
        const char* what;
        CBIBuffer in;
        // For "over the limit" this is 19999 against 20000 bytes of output, one too few.
        size_t maxOut;
    } cases[] = {
        {"truncated", CBIBuffer(packed.GetBuffer(), packed.GetSize() - 1), plain.GetSize()},
        {"truncated to the header", CBIBuffer(packed.GetBuffer(), 2), plain.GetSize()},
        {"corrupt", corrupt, plain.GetSize()},
        {"trailing byte", trailing, plain.GetSize()},
        {"garbage", garbage, 1 << 20},
        {"over the limit", packed, plain.GetSize() - 1},
        {"empty", CBIBuffer(), 100},
    };
    vx::LogCapture log;
    for (const auto& c : cases) {
        // Known content that a failed call must leave untouched.
        CBIBuffer out{7};
        EXPECT_FALSE(vx::Inflate(c.in.GetBuffer(), c.in.GetSize(), out, c.maxOut)) << c.what;
        EXPECT_EQ(out, CBIBuffer{7}) << c.what;
    }
    EXPECT_TRUE(log.Contains("exceeds the limit", "base.inflate"));
}

}  // namespace
