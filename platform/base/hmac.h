// HMAC-SHA-256 (RFC 2104 over SHA-256) of the base library: derives keys from a stored secret.
// Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vx {

std::array<uint8_t, 32> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace vx
