// The host's digest and its text form: Md5HashBuffer (RFC 1321) and Util::Encode::EncodeHash, the
// lower-case hexadecimal text of a digest, which the host uses for file names. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void Md5HashBuffer(const void* data, size_t length, uint8_t digest[16]);

namespace Util::Encode {
std::wstring EncodeHash(const uint8_t* digest, size_t length);
}  // namespace Util::Encode
