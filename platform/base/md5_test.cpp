/*
 * Checks the digest against known values, then the streaming calls against the one-shot function,
 * and last the file name built from a key. The known values come first in importance: the
 * streaming test takes the one-shot result as its reference, so it shows only that both agree.
 */
#include "platform/base/md5.h"

#include <gtest/gtest.h>

#include "platform/base/buffer.h"

namespace {

std::string HexMd5(std::string_view text) {
    return vx::ToHex(vx::Md5({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

// 55 bytes is the longest input whose padding byte and 8-byte length still fit one 64-byte block;
// 56 spills into a second block, and 64 fills a block before any padding.
TEST(Md5Test, MatchesReferenceVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        // The RFC 1321 test suite.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding boundaries (md5sum).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexMd5(c.input), c.digest) << c.input;
}

TEST(Md5Test, PiecewiseUpdatesEqualOneShotAndContextsAreReusable) {
    std::string data;
    // Since 7 is odd, the products stay distinct modulo 256 over 200 steps, so a lost, repeated or
    // swapped byte changes the input.
    for (int i = 0; i < 200; ++i) data += static_cast<char>(i * 7);
    MD5_CTX_VX ctx;
    // The splits fall on and around the 64-byte block edges. Split 0 makes the first update an
    // empty one, and 199 leaves a single byte for the loop.
    for (size_t split : {0, 1, 55, 63, 64, 65, 128, 199}) {
        // The same context serves each round, so this call must clear the state the previous
        // MD5_Final left.
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), split);
        for (size_t i = split; i < data.size(); ++i) MD5_Update(&ctx, &data[i], 1);
        uint8_t out[16];
        MD5_Final(out, &ctx);
        EXPECT_EQ(vx::ToHex(out), HexMd5(data)) << split;
    }
}

TEST(Md5Test, HashNameIsLowerCaseHexDigest) {
    EXPECT_EQ(bi_guidname2hashname("device-file-key"), "7d1e333d4ab523cf130a72a6b6e73a98");
}

}  // namespace
