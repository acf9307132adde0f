/*
 * Checks the HMAC function against published digests by viewing each case's key and data as bytes
 * and comparing the result with the expected text.
 */
#include "platform/base/hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/buffer.h"

namespace {

// The span borrows the string's bytes, so the string must outlive its use; here the case table
// does.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HmacTest, MatchesReferenceVectors) {
    const struct {
        std::string key;
        std::string data;
        const char* mac;
    } cases[] = {
        // RFC 4231 test cases 1, 2, 3 and 6 (a key longer than the block is hashed first).
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // Empty key and data (openssl dgst -sha256 -hmac '').
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    // The 32 result bytes become 64 hex digits, and the expected strings are lowercase, so ToHex
    // must write lowercase too.
    for (const auto& c : cases) EXPECT_EQ(vx::ToHex(vx::HmacSha256(Bytes(c.key), Bytes(c.data))), c.mac);
}

}  // namespace
