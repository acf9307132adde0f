#include "platform/base/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>

#include "platform/base/log.h"
#include "platform/base/random.h"

namespace {

constexpr const char* kTag = "base.cipher";
constexpr size_t kKeyLen = 16;
constexpr size_t kNonceLen = 8;  // CCM length field L = 15 - 8 = 7 bytes
constexpr size_t kTagLen = 10;
constexpr size_t kGrowth = kNonceLen + kTagLen;

bool Copy(const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen) {
    if (*outLen < inLen) return false;
    if (inLen) std::memcpy(out, in, inLen);
    *outLen = inLen;
    return true;
}

// Checks what both directions share; false when the call cannot go on.
bool CheckArgs(const char* op, const uint8_t* in, size_t inLen, size_t keyLen, const uint8_t* out,
               const size_t* outLen) {
    if (!outLen || (inLen && (!in || !out))) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s: missing buffer", op);
        return false;
    }
    if (keyLen != kKeyLen) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s: key of %zu bytes refused, 16 needed", op, keyLen);
        return false;
    }
    if (inLen > INT_MAX - kGrowth) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s: input of %zu bytes too long", op, inLen);
        return false;
    }
    return true;
}

// The cipher, fetched once for the process (and never freed).
const EVP_CIPHER* Ccm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr);
    return cipher;
}

// One direction's context of the calling thread and the key it was last given, so a call with the
// same key skips the fetch, the context set-up and the key schedule.
struct CcmContext {
    EVP_CIPHER_CTX* ctx = nullptr;
    uint8_t key[kKeyLen] = {};
    bool bKeyed = false;
    ~CcmContext() {
        EVP_CIPHER_CTX_free(ctx);
        OPENSSL_cleanse(key, sizeof key);
    }
};
thread_local CcmContext t_sealer, t_opener;

// Readies the thread's context of that direction for one message: tag length (and the tag itself
// when decrypting), key and nonce. The message's length is set by its one data update, as CCM does
// when none was given before. A failure drops the cached key.
EVP_CIPHER_CTX* StartCcm(bool encrypt, const uint8_t* key, const uint8_t* nonce, const uint8_t* tag) {
    CcmContext& c = encrypt ? t_sealer : t_opener;
    if (!c.ctx && !(c.ctx = EVP_CIPHER_CTX_new())) return nullptr;
    const bool bSameKey = c.bKeyed && CRYPTO_memcmp(c.key, key, kKeyLen) == 0;
    c.bKeyed = false;
    bool ok;
    if (bSameKey) {
        // Only the nonce and the tag to check change: both go in one call, without the control
        // layer's translation into parameters.
        OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
        if (!encrypt) {
            params[0] = OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                                          const_cast<uint8_t*>(tag), kTagLen);
        }
        ok = EVP_CipherInit_ex2(c.ctx, nullptr, nullptr, nonce, encrypt, params) == 1;
    } else {
        ok = Ccm() && EVP_CipherInit_ex(c.ctx, Ccm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
             EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceLen, nullptr) == 1 &&
             EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, kTagLen, const_cast<uint8_t*>(tag)) == 1 &&
             EVP_CipherInit_ex(c.ctx, nullptr, nullptr, key, nonce, encrypt) == 1;
        if (ok) std::memcpy(c.key, key, kKeyLen);
    }
    if (!ok) return nullptr;
    c.bKeyed = true;
    return c.ctx;
}

// After a failed message the context starts afresh next time.
void ForgetKey(bool encrypt) { (encrypt ? t_sealer : t_opener).bKeyed = false; }

}  // namespace

size_t ek_symmetry_encrypt2_len(size_t inLen) { return inLen + kGrowth; }

bool ek_symmetry_encrypt2(const uint8_t* in, size_t inLen, const uint8_t* key, size_t keyLen, uint8_t* out,
                          size_t* outLen) {
    if (!key) return outLen && (inLen == 0 || (in && out)) && Copy(in, inLen, out, outLen);
    if (!CheckArgs("encrypt", in, inLen, keyLen, out, outLen)) return false;
    if (*outLen < inLen + kGrowth) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "encrypt: output of %zu bytes, %zu needed", *outLen,
                 inLen + kGrowth);
        return false;
    }
    uint8_t* nonce = out;
    uint8_t* body = out + kNonceLen;
    vx::RandomBytes(nonce, kNonceLen);
    EVP_CIPHER_CTX* ctx = StartCcm(true, key, nonce, nullptr);
    int len = 0;
    // CCM computes the tag only in an update with a non-null input, even an empty one; it writes
    // nothing at the end, so the tag is read straight after.
    static const uint8_t kNothing = 0;
    const uint8_t* src = in ? in : &kNothing;
    OSSL_PARAM tag[2] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, body + inLen, kTagLen),
                         OSSL_PARAM_END};
    const bool ok = ctx && EVP_CipherUpdate(ctx, body, &len, src, static_cast<int>(inLen)) == 1 &&
                    EVP_CIPHER_CTX_get_params(ctx, tag) == 1;
    if (!ok) {
        ForgetKey(true);
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "encrypt: cipher failed");
        return false;
    }
    *outLen = inLen + kGrowth;
    return true;
}

bool ek_symmetry_decrypt2(const uint8_t* in, size_t inLen, const uint8_t* key, size_t keyLen, uint8_t* out,
                          size_t* outLen) {
    if (!key) return outLen && (inLen == 0 || (in && out)) && Copy(in, inLen, out, outLen);
    if (!CheckArgs("decrypt", in, inLen, keyLen, out, outLen)) return false;
    if (inLen < kGrowth) {
        // A caller deciphering what a peer sent reports the failure itself, as it sees fit.
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "decrypt: input of %zu bytes is shorter than nonce and tag",
                 inLen);
        return false;
    }
    const size_t bodyLen = inLen - kGrowth;
    if (*outLen < bodyLen) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "decrypt: output of %zu bytes, %zu needed", *outLen, bodyLen);
        return false;
    }
    const uint8_t* nonce = in;
    const uint8_t* body = in + kNonceLen;
    EVP_CIPHER_CTX* ctx = StartCcm(false, key, nonce, body + bodyLen);
    int len = 0;
    // In CCM the one update both deciphers and checks the tag; on a mismatch nothing is valid.
    if (!ctx || EVP_CipherUpdate(ctx, out, &len, body, static_cast<int>(bodyLen)) != 1) {
        ForgetKey(false);
        if (bodyLen) OPENSSL_cleanse(out, bodyLen);
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "decrypt: authentication failed (%zu bytes)", inLen);
        return false;
    }
    *outLen = bodyLen;
    return true;
}

namespace {

using CipherFn = bool (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*, size_t*);

bool RunOnBuffers(CipherFn fn, const CBIBuffer& in, const CBIBuffer* key, CBIBuffer& out) {
    const bool hasKey = key && !key->IsEmpty();
    CBIBuffer result(ek_symmetry_encrypt2_len(in.GetSize()));
    size_t len = result.GetSize();
    if (!fn(in.GetBuffer(), in.GetSize(), hasKey ? key->GetBuffer() : nullptr, hasKey ? key->GetSize() : 0,
            result.GetBuffer(), &len)) {
        return false;
    }
    result.Resize(len);
    out = std::move(result);
    return true;
}

}  // namespace

bool ek_symmetry_encrypt2(const CBIBuffer& in, const CBIBuffer* key, CBIBuffer& out) {
    return RunOnBuffers(&ek_symmetry_encrypt2, in, key, out);
}

bool ek_symmetry_decrypt2(const CBIBuffer& in, const CBIBuffer* key, CBIBuffer& out) {
    return RunOnBuffers(&ek_symmetry_decrypt2, in, key, out);
}
