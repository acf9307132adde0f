/*
 * Checks the one-call digest against known hex digests, with lengths chosen around the 64-byte
 * block.
 */
#include "core/storage/md5_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/buffer.h"

namespace {

TEST(Md5DigestTest, FollowsRfc1321AcrossPaddingBoundaries) {
    // Padding adds one byte and an 8-byte length: 55 + 9 = 64 still fits one block, 56 spills into
    // a second, and 64 fills a block and leaves the padding its own.
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        MD5Digest(out, c.input.data(), c.input.size());
        EXPECT_EQ(vx::ToHex(out), c.digest) << c.input.size();
    }
}

}  // namespace
