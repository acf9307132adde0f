// The bodies of the small-file servers' requests and replies: a sequence of entries, each a
// big-endian u32 key length, the key, a big-endian u32 value length and the value; numbers are
// decimal text. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace minifile {

// Appends entries in the order they are added.
class KeyValueWriter {
public:
    void Add(const std::string& key, const std::string& value);
    void Add(const std::string& key, const void* data, size_t len);
    void AddNumber(const std::string& key, int64_t value);
    const std::string& Bytes() const { return m_bytes; }

private:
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

void DecodeUploadReply(const std::string& body, UploadReply* out);
bool DecodeDownloadReply(const std::string& body, DownloadReply* out);

}  // namespace minifile
