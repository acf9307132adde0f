/*
 * Checks the cipher through its buffer and raw-pointer forms: exact output, round trips, refusal
 * of damaged data or wrong keys, and capacity checks. The fixture installs a fixed nonce source
 * before each test, which the round-trip test swaps for the system one. Sealed data is indexed by
 * its layout, nonce at 0 to 7, then ciphertext, then the tag in the last 10 bytes. Tests of
 * failures capture the log first, then look for the reason in it where they check it.
 */
#include "platform/base/cipher.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/log.h"
#include "platform/base/random.h"

namespace {

const CBIBuffer kKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

CBIBuffer FromHex(std::string_view hex) { return vx::FromHex(hex).value(); }

// Nonces drawn from a fixed source make the output byte-exact.
class CipherTest : public ::testing::Test {
protected:
    // The source is installed by pointer, so TearDown must remove it before the fixture destroys
    // `m_random`.
    void SetUp() override { vx::SetRandomSource(&m_random); }
    void TearDown() override { vx::SetRandomSource(nullptr); }

    vx::FixedRandom m_random{std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}};
};

// Vectors from an independent AES-CCM implementation (nonce A0..A7, tag of 10 bytes, no AAD).
TEST_F(CipherTest, MatchesIndependentGoldenVectors) {
    const struct {
        std::string plain;
        const char* hex;
    } cases[] = {
        {"golden vector, 31 bytes long!!!",
         "a0a1a2a3a4a5a6a7f58515f59a952df2c74b7fc3f7bd67f5a3cd05585b8b3b1e28965173e0a60733a879b16a2586f00fc"
         "5"},
        {"", "a0a1a2a3a4a5a6a75896d7ccfe1e067cdb14"},
    };
    for (const auto& c : cases) {
        CBIBuffer out;
        ASSERT_TRUE(ek_symmetry_encrypt2(CBIBuffer(c.plain), &kKey, out)) << c.plain;
        EXPECT_EQ(out, FromHex(c.hex)) << c.plain;
        EXPECT_EQ(out.GetSize(), ek_symmetry_encrypt2_len(c.plain.size()));
        // Starts non-empty, so the empty message's case shows that a successful call replaces old
        // content with nothing.
        CBIBuffer back{1};
        ASSERT_TRUE(ek_symmetry_decrypt2(out, &kKey, back));
        EXPECT_EQ(back, CBIBuffer(c.plain));
    }
}

TEST_F(CipherTest, RoundTripGrowsByExactly18) {
    // Nonces now differ from run to run, so only the growth and the round trip can be checked, not
    // exact bytes.
    vx::SetRandomSource(nullptr);  // the OS source
    // 15, 16 and 17 lie around the 16-byte AES block; 70000 is more than a 16-bit length could
    // hold.
    for (size_t len : {1, 15, 16, 17, 1000, 70000}) {
        CBIBuffer plain(len, 0x5A);
        CBIBuffer sealed, back;
        ASSERT_TRUE(ek_symmetry_encrypt2(plain, &kKey, sealed));
        EXPECT_EQ(sealed.GetSize(), len + 18);
        ASSERT_TRUE(ek_symmetry_decrypt2(sealed, &kKey, back));
        EXPECT_EQ(back, plain);
    }
}

// The 16-byte text seals to 34 bytes: nonce 0 to 7, ciphertext 8 to 23, tag 24 to 33. The indexes
// below hit both ends of the nonce, the start and inside of the ciphertext, and both ends of the
// tag.
TEST_F(CipherTest, AnyChangeOrWrongKeyFails) {
    const CBIBuffer plain("sixteen byte key");
    CBIBuffer sealed;
    ASSERT_TRUE(ek_symmetry_encrypt2(plain, &kKey, sealed));
    vx::LogCapture log;
    // A byte in the nonce, the body and the tag.
    for (size_t i :
         {size_t{0}, size_t{7}, size_t{8}, size_t{20}, sealed.GetSize() - 10, sealed.GetSize() - 1}) {
        CBIBuffer damaged = sealed;
        damaged[i] ^= 0x01;
        // A marker value: a failed call must leave the caller's buffer as it was.
        CBIBuffer out{9};
        EXPECT_FALSE(ek_symmetry_decrypt2(damaged, &kKey, out)) << i;
        EXPECT_EQ(out, CBIBuffer{9});
    }
    CBIBuffer wrongKey = kKey;
    // One flipped bit in the last byte, 0x0F to 0x8F, is enough to make it another key.
    wrongKey[15] ^= 0x80;
    CBIBuffer out;
    EXPECT_FALSE(ek_symmetry_decrypt2(sealed, &wrongKey, out));
    // Without its last byte, the final 10 bytes are no longer the tag that was written.
    CBIBuffer shortened(sealed.GetBuffer(), sealed.GetSize() - 1);
    EXPECT_FALSE(ek_symmetry_decrypt2(shortened, &kKey, out));
    // 17 bytes cannot hold the 8-byte nonce and 10-byte tag, one less than the smallest valid
    // input.
    EXPECT_FALSE(ek_symmetry_decrypt2(CBIBuffer(17, 0), &kKey, out));
    // An empty message's nonce and tag are checked too.
    CBIBuffer sealedEmpty;
    ASSERT_TRUE(ek_symmetry_encrypt2(CBIBuffer(std::string()), &kKey, sealedEmpty));
    // An empty message seals to 18 bytes, so 0 is in the nonce, and 8 and 17 are the first and
    // last tag bytes.
    for (size_t i : {size_t{0}, size_t{8}, size_t{17}}) {
        CBIBuffer damaged = sealedEmpty;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(ek_symmetry_decrypt2(damaged, &kKey, out)) << i;
    }
    EXPECT_TRUE(log.Contains("authentication failed", "base.cipher"));
}

TEST_F(CipherTest, KeysTakeTurnsOnOneThreadAndAFailureLeavesNoTrace) {
    // The thread keeps the last key's schedule: each call must still use its own key.
    CBIBuffer otherKey = kKey;
    otherKey[0] ^= 0xFF;
    const CBIBuffer plain("messages under keys that alternate");
    CBIBuffer underKey, underOther, out;
    ASSERT_TRUE(ek_symmetry_encrypt2(plain, &kKey, underKey));
    ASSERT_TRUE(ek_symmetry_encrypt2(plain, &otherKey, underOther));
    // Compares from offset 8, past the nonce, because the nonce does not depend on the key; the
    // ciphertext must.
    EXPECT_NE(CBIBuffer(underKey.GetBuffer() + 8, plain.GetSize()),
              CBIBuffer(underOther.GetBuffer() + 8, plain.GetSize()));
    vx::LogCapture log;
    // Each successful call follows one with another key, so a stale schedule would show at once.
    // The second round also starts right after a failed call under `otherKey`.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(ek_symmetry_decrypt2(underKey, &otherKey, out));
        ASSERT_TRUE(ek_symmetry_decrypt2(underKey, &kKey, out));
        EXPECT_EQ(out, plain);
        ASSERT_TRUE(ek_symmetry_decrypt2(underOther, &otherKey, out));
        EXPECT_EQ(out, plain);
        CBIBuffer damaged = underOther;
        // Index 10 is the third ciphertext byte, so the key is right and only the data is wrong.
        damaged[10] ^= 1;
        EXPECT_FALSE(ek_symmetry_decrypt2(damaged, &otherKey, out));
    }
    // Another thread's calls do not see this one's key.
    bool ok = false;
    // The join comes before `ok` is read, and this thread leaves `out` alone until then, so the
    // captured variables need no lock.
    std::thread([&] { ok = ek_symmetry_decrypt2(underOther, &otherKey, out) && out == plain; }).join();
    EXPECT_TRUE(ok);
}

TEST_F(CipherTest, MissingKeyCopiesAndOtherKeyLengthsAreRefused) {
    const CBIBuffer plain("clear text");
    const CBIBuffer empty;
    // The cast gives both list entries one type; a bare nullptr beside a pointer would not let the
    // list's type be deduced.
    for (const CBIBuffer* key : {static_cast<const CBIBuffer*>(nullptr), &empty}) {
        CBIBuffer out;
        EXPECT_TRUE(ek_symmetry_encrypt2(plain, key, out));
        EXPECT_EQ(out, plain);
        EXPECT_TRUE(ek_symmetry_decrypt2(plain, key, out));
        EXPECT_EQ(out, plain);
    }
    uint8_t raw[32];
    size_t rawLen = sizeof raw;
    // The null pointer decides, not the length: with a stated length of 16 the 10 bytes are still
    // copied and `rawLen` goes from 32 to 10.
    EXPECT_TRUE(ek_symmetry_encrypt2(plain.GetBuffer(), plain.GetSize(), nullptr, 16, raw, &rawLen));
    EXPECT_EQ(CBIBuffer(raw, rawLen), plain);

    vx::LogCapture log;
    // 32 is a valid AES-256 key length, yet it is refused like the others, since the cipher takes
    // 16 bytes only.
    for (size_t keyLen : {1, 15, 17, 32}) {
        const CBIBuffer key(keyLen, 0x11);
        CBIBuffer out;
        EXPECT_FALSE(ek_symmetry_encrypt2(plain, &key, out)) << keyLen;
        // 40 bytes exceed the 18-byte minimum, so the input is not too short to be a sealed
        // message.
        EXPECT_FALSE(ek_symmetry_decrypt2(CBIBuffer(40, 0), &key, out)) << keyLen;
    }
    EXPECT_TRUE(log.Contains("key of 15 bytes refused", "base.cipher"));
}

TEST_F(CipherTest, OutputCapacityIsChecked) {
    const CBIBuffer plain(10, 1);
    uint8_t out[64];
    size_t len = 27;  // one short of 10 + 18
    EXPECT_FALSE(ek_symmetry_encrypt2(plain.GetBuffer(), plain.GetSize(), kKey.GetBuffer(), 16, out, &len));
    // The length is both input and output, so it is set again before each call.
    len = 28;
    ASSERT_TRUE(ek_symmetry_encrypt2(plain.GetBuffer(), plain.GetSize(), kKey.GetBuffer(), 16, out, &len));
    EXPECT_EQ(len, 28u);
    uint8_t back[16];
    // The stated capacity counts, not the array's real 16 bytes: 28 - 18 = 10 bytes do not fit in
    // 9.
    size_t backLen = 9;
    EXPECT_FALSE(ek_symmetry_decrypt2(out, 28, kKey.GetBuffer(), 16, back, &backLen));
    backLen = 10;
    EXPECT_TRUE(ek_symmetry_decrypt2(out, 28, kKey.GetBuffer(), 16, back, &backLen));
    EXPECT_EQ(backLen, 10u);
}

}  // namespace
