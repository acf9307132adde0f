// File keys of small files and the names a download is saved under. A file key is the Base64 text
// of {1: MD5 of the content, 2: file name (optional), 3: size (optional)}. The name comes from the
// peer, so a download keeps only a plain base name and never leaves its folder. Pure functions,
// safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace minifile {

// Bits of the key flags.
inline constexpr uint32_t kKeyWithName = 1;
inline constexpr uint32_t kKeyWithSize = 2;
inline constexpr size_t kMaxFileKeyText = 1024;

struct FileKey {
    std::string strDigest;            // 16 raw bytes, or empty
    std::string strName;              // empty when the key names no file
    std::optional<uint64_t> ddwSize;  // when the key gives the content's size
};

// The Base64 text of the key; empty when it would exceed kMaxFileKeyText characters.
std::string EncodeFileKey(const uint8_t digest[16], const std::string& name, uint64_t size, uint32_t flags);
// Nothing for a text that does not decode (or decodes to more than kMaxFileKeyText bytes).
std::optional<FileKey> DecodeFileKey(const std::string& text);

// The text after the last "\" of the path; without one the text after the last "/"; else the path.
std::string GetFileNameFromPath(const std::string& path);
// A name that may be used inside a folder as it is: not empty, not "." or "..", no separator
// ("/" or "\") and no zero byte.
bool IsSafeReceiveName(const std::string& name);
// `folder` + "/" + `name`, when that path lies directly inside `folder`.
std::optional<std::string> JoinInside(const std::string& folder, const std::string& name);

// 32 upper-case hexadecimal characters.
std::string UpperHex(const uint8_t digest[16]);

}  // namespace minifile
