// The RFC 1321 digest under the base library's names, and the hash-name of file keys.
// A context is used by one thread at a time; the one-shot functions are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Holds the running digest; opaque to callers. (OpenSSL's own MD5_CTX functions share the
// names but not the parameter type, so both can be in one program.)
struct MD5_CTX_VX {
    MD5_CTX_VX() = default;
    ~MD5_CTX_VX();
    MD5_CTX_VX(const MD5_CTX_VX&) = delete;
    MD5_CTX_VX& operator=(const MD5_CTX_VX&) = delete;

    void* evp = nullptr;
};

void MD5_Init(MD5_CTX_VX* ctx);
void MD5_Update(MD5_CTX_VX* ctx, const void* data, size_t len);
// Writes the digest; the context must be initialised again before further use.
void MD5_Final(uint8_t out[16], MD5_CTX_VX* ctx);

namespace vx {

std::array<uint8_t, 16> Md5(std::span<const uint8_t> data);

}  // namespace vx

// The file name a file key is stored under: the lower-case hexadecimal MD5 of the key's bytes.
std::string bi_guidname2hashname(const std::string& name);
