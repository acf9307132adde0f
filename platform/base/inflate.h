// The host's inflate routine: expands a zlib stream (or a gzip one; the header tells which) into
// at most `maxOut` bytes. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/buffer.h"

namespace vx {

// False, with a log line, on corrupt or truncated input, bytes after the stream's end, or output
// beyond `maxOut`; `out` is replaced only on success.
bool Inflate(const uint8_t* in, size_t len, CBIBuffer& out, size_t maxOut);

}  // namespace vx
