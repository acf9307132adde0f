// The core's one-call MD5 (RFC 1321) of a byte range, for buffer messages and small files.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

void MD5Digest(uint8_t out[16], const void* data, size_t len);
