#include "platform/base/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

#include "platform/base/log.h"

namespace vx {

std::array<uint8_t, 32> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    // OpenSSL reads a null key as "keep the previous one"; an empty span may carry a null pointer.
    static const uint8_t kNothing = 0;
    std::array<uint8_t, 32> out;
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &kNothing : key.data(), static_cast<int>(key.size()),
              data.empty() ? &kNothing : data.data(), data.size(), out.data(), &len) ||
        len != out.size()) {
        // A digest that cannot run means OpenSSL itself is broken; no caller could recover.
        vxsyslog(VXLOG_ERROR, "base.hmac", __LINE__, "HMAC-SHA-256 failed");
        std::abort();
    }
    return out;
}

}  // namespace vx
