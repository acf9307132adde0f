#include "platform/base/md5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/base/buffer.h"
#include "platform/base/log.h"

namespace {

// The base library's task threads may digest and encipher until the process ends, so OpenSSL must
// not tear itself down at exit under them (a digest would then fail and abort the process).
const bool g_bOpenSslKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

EVP_MD_CTX* Evp(MD5_CTX_VX* ctx) { return static_cast<EVP_MD_CTX*>(ctx->evp); }

// A digest that cannot run means OpenSSL itself is broken; no caller could recover.
void Check(int rc, const char* what) {
    if (rc == 1) return;
    vxsyslog(VXLOG_ERROR, "base.md5", __LINE__, "%s failed", what);
    std::abort();
}

}  // namespace

MD5_CTX_VX::~MD5_CTX_VX() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(evp)); }

void MD5_Init(MD5_CTX_VX* ctx) {
    if (!ctx->evp) ctx->evp = EVP_MD_CTX_new();
    Check(ctx->evp ? EVP_DigestInit_ex(Evp(ctx), EVP_md5(), nullptr) : 0, "MD5_Init");
}

void MD5_Update(MD5_CTX_VX* ctx, const void* data, size_t len) {
    if (len) Check(EVP_DigestUpdate(Evp(ctx), data, len), "MD5_Update");
}

void MD5_Final(uint8_t out[16], MD5_CTX_VX* ctx) {
    unsigned int len = 0;
    Check(EVP_DigestFinal_ex(Evp(ctx), out, &len), "MD5_Final");
}

namespace vx {

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data) {
    MD5_CTX_VX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), data.size());
    std::array<uint8_t, 16> out;
    MD5_Final(out.data(), &ctx);
    return out;
}

}  // namespace vx

std::string bi_guidname2hashname(const std::string& name) {
    const auto digest = vx::Md5({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    return vx::ToHex(digest);
}
