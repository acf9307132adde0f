// The cipher: AES-128-CCM encipher then decipher of one buffer (8-byte nonce, 10-byte tag). The peer
// is OpenSSL's EVP CCM with one context reused for every call.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "bench/bench_check.h"
#include "platform/base/cipher.h"

namespace {

// Times sealing and then opening one buffer, once through the ek_symmetry calls and once through
// EVP. Both sides use the layout nonce, ciphertext, tag, so a sealed message is 18 bytes longer
// than its plaintext: 274 bytes for 256. Each benchmark runs CrossCheck first and returns untimed
// if either side cannot open the other's output. Its timed loop then works on a Buffers of its
// own, reused by every iteration.
constexpr size_t kNonceLen = 8, kTagLen = 10;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The peer: the same format on OpenSSL's EVP, one context per direction reused for every call,
// the cipher and the key set once, each message giving only its nonce (and tag).
class EvpCcm {
public:
    EvpCcm() : m_seal(Make(true)), m_open(Make(false)) {}
    ~EvpCcm() {
        EVP_CIPHER_CTX_free(m_seal);
        EVP_CIPHER_CTX_free(m_open);
    }

    bool Seal(const uint8_t* in, size_t len, uint8_t* out) {
        // The nonce is drawn straight into the head of the output, so it must be there before
        // EVP_EncryptInit_ex reads it as the IV. CCM also needs the total length before any data,
        // hence the update with null buffers. `out` must have room for len + 18 bytes.
        RAND_bytes(out, kNonceLen);
        int n = 0;
        return EVP_EncryptInit_ex(m_seal, nullptr, nullptr, nullptr, out) == 1 &&
               EVP_EncryptUpdate(m_seal, nullptr, &n, nullptr, static_cast<int>(len)) == 1 &&
               EVP_EncryptUpdate(m_seal, out + kNonceLen, &n, in, static_cast<int>(len)) == 1 &&
               EVP_EncryptFinal_ex(m_seal, out + kNonceLen + n, &n) == 1 &&
               EVP_CIPHER_CTX_ctrl(m_seal, EVP_CTRL_AEAD_GET_TAG, kTagLen, out + kNonceLen + len) == 1;
    }
    bool Open(const uint8_t* in, size_t len, uint8_t* out) {
        // `len` must be at least 18, as this is an unsigned difference: 274 gives a body of 256.
        const size_t body = len - kNonceLen - kTagLen;
        int n = 0;
        // The expected tag goes in before the data because EVP checks it inside the last CCM
        // update, which fails on a mismatch. That is why no final call follows.
        return EVP_CIPHER_CTX_ctrl(m_open, EVP_CTRL_AEAD_SET_TAG, kTagLen,
                                   const_cast<uint8_t*>(in + kNonceLen + body)) == 1 &&
               EVP_DecryptInit_ex(m_open, nullptr, nullptr, nullptr, in) == 1 &&
               EVP_DecryptUpdate(m_open, nullptr, &n, nullptr, static_cast<int>(body)) == 1 &&
               EVP_DecryptUpdate(m_open, out, &n, in + kNonceLen, static_cast<int>(body)) == 1;
    }

private:
    static EVP_CIPHER_CTX* Make(bool enc) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, enc);
        // CCM's parameters depend on both lengths, so they are set after the cipher is chosen and
        // before the key. The null pointer sets the tag's length alone.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceLen, nullptr);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, nullptr);
        EVP_CipherInit_ex(ctx, nullptr, nullptr, kKey, nullptr, enc);
        return ctx;
    }
    EVP_CIPHER_CTX* m_seal;
    EVP_CIPHER_CTX* m_open;
};

bool NexSealOpen(const std::vector<uint8_t>& plain, std::vector<uint8_t>& sealed,
                 std::vector<uint8_t>& opened) {
    // `n` goes in as the size of `sealed` and comes back as the length to open.
    size_t n = sealed.size();
    size_t m = opened.size();
    return ek_symmetry_encrypt2(plain.data(), plain.size(), kKey, sizeof kKey, sealed.data(), &n) &&
           ek_symmetry_decrypt2(sealed.data(), n, kKey, sizeof kKey, opened.data(), &m) && m == plain.size();
}

struct Buffers {
    explicit Buffers(size_t len) : plain(len), sealed(len + kNonceLen + kTagLen), opened(len) {
        for (size_t i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(i * 31);
    }
    std::vector<uint8_t> plain, sealed, opened;
};

// Each side opens what the other sealed.
bool CrossCheck(size_t len) {
    Buffers b(len);
    EvpCcm evp;
    size_t n = b.sealed.size(), m = b.opened.size();
    if (!ek_symmetry_encrypt2(b.plain.data(), len, kKey, sizeof kKey, b.sealed.data(), &n) ||
        !evp.Open(b.sealed.data(), n, b.opened.data()) || b.opened != b.plain) {
        return false;
    }
    // Clears the first direction's plaintext, which would otherwise let the second comparison pass
    // on old data.
    std::fill(b.opened.begin(), b.opened.end(), 0);
    return evp.Seal(b.plain.data(), len, b.sealed.data()) &&
           ek_symmetry_decrypt2(b.sealed.data(), b.sealed.size(), kKey, sizeof kKey, b.opened.data(), &m) &&
           b.opened == b.plain;
}

void BM_Cipher_Nex(benchmark::State& state) {
    const auto len = static_cast<size_t>(state.range(0));
    if (!nexbench::Agree(state, CrossCheck(len), "each side opens the other's output")) return;
    Buffers b(len);
    for (auto _ : state) {
        if (!NexSealOpen(b.plain, b.sealed, b.opened)) state.SkipWithError("cipher failed");
    }
    // Counts the plaintext once per iteration, although each iteration both seals and opens it.
    state.SetBytesProcessed(state.iterations() * len);
}

void BM_Cipher_OpenSSL(benchmark::State& state) {
    const auto len = static_cast<size_t>(state.range(0));
    if (!nexbench::Agree(state, CrossCheck(len), "each side opens the other's output")) return;
    Buffers b(len);
    EvpCcm evp;
    for (auto _ : state) {
        if (!evp.Seal(b.plain.data(), len, b.sealed.data()) ||
            !evp.Open(b.sealed.data(), b.sealed.size(), b.opened.data()))
            state.SkipWithError("cipher failed");
    }
    state.SetBytesProcessed(state.iterations() * len);
}

}  // namespace

BENCHMARK(BM_Cipher_Nex)->Arg(256)->Arg(16384);
BENCHMARK(BM_Cipher_OpenSSL)->Arg(256)->Arg(16384);
