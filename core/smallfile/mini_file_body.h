// The bodies of the small-file servers' requests and replies: a sequence of entries, each a
// big-endian u32 key length, the key, a big-endian u32 value length and the value; numbers are
// decimal text. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace minifile {

// The area a request body is built in: a 64 KiB chunk with the other entries of its request fits;
// a body that does not (an oversized file id or key) fails the encoding.
inline constexpr size_t kRequestArea = 67584;

// Appends entries in the order they are added, while they fit `capacity` bytes; an entry that
// does not fit is dropped and the body no longer Fits().
class KeyValueWriter {
public:
    explicit KeyValueWriter(size_t capacity = SIZE_MAX) : m_nCapacity(capacity) {}
    void Add(const std::string& key, const std::string& value);
    void Add(const std::string& key, const void* data, size_t len);
    void AddNumber(const std::string& key, int64_t value);
    bool Fits() const { return !m_bOverflow; }
    const std::string& Bytes() const { return m_bytes; }

private:
    size_t m_nCapacity;
    bool m_bOverflow = false;
    std::string m_bytes;
};

// Walks the entries; one whose key or value runs past the end stops the walk, and the entries read
// before it are kept. A later entry with the same key replaces an earlier one.
std::map<std::string, std::string> ReadKeyValues(const uint8_t* data, size_t len);
// The decimal value of `key` (a leading "-" allowed); 0 when absent or not a number.
int64_t NumberOf(const std::map<std::string, std::string>& entries, const std::string& key);

struct UploadReply {
    int32_t nRetCode = 0;
    int64_t nRangeStart = 0;
    int64_t nRangeEnd = 0;
    bool bHasFileId = false;
    std::string strFileId;
};

struct DownloadReply {
    int32_t nRetCode = 0;
    int64_t nRangeStart = 0;
    int64_t nRangeEnd = 0;
    int64_t nTotalSize = 0;
    std::string strFileData;
};

// The data area a download reply is read into: "filedata" larger than it fails the decode.
inline constexpr size_t kDownloadDataArea = 67584;

// False for a body without a decimal "retcode" (one cut before it, or no reply at all): nothing
// then says the server took the chunk. The fields read are set either way.
bool DecodeUploadReply(const std::string& body, UploadReply* out);
bool DecodeDownloadReply(const std::string& body, DownloadReply* out);

}  // namespace minifile
