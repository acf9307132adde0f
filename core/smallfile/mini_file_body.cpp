/*
 * Writes and reads the mini-file bodies: a run of entries, each a key and a value, both preceded
 * by a big-endian u32 length. The writer refuses entries beyond its capacity; the reader collects
 * entries into a map, from which the two reply decoders pick their fields by name. Numbers travel
 * as decimal text.
 */
#include "core/smallfile/mini_file_body.h"

#include <charconv>
#include <optional>

namespace minifile {
namespace {

void PutU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads one length-prefixed part at `pos`; false when it runs past `len`.
bool ReadPart(const uint8_t* data, size_t len, size_t& pos, std::string& out) {
    // `pos` never exceeds `len`, so the subtraction cannot wrap. The size is likewise compared
    // with what is left rather than added to `pos`, where a huge length could overflow: with 10
    // bytes left, a size of 6 fits and 7 fails.
    if (len - pos < 4) return false;
    const uint32_t size = GetU32(data + pos);
    if (size > len - pos - 4) return false;
    out.assign(reinterpret_cast<const char*>(data + pos + 4), size);
    pos += 4 + size;
    return true;
}

// The decimal value of `key`, when it is there and a number.
std::optional<int64_t> ParsedNumber(const std::map<std::string, std::string>& entries,
                                    const std::string& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    int64_t value = 0;
    const char* end = it->second.data() + it->second.size();
    // The whole text must be a number: "-3" is accepted, while "", "12a", "+3" and values beyond
    // 64 bits give nothing.
    auto [ptr, ec] = std::from_chars(it->second.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

void KeyValueWriter::Add(const std::string& key, const std::string& value) {
    Add(key, value.data(), value.size());
}

// An entry costs 8 bytes besides its key and value: "retcode" with "0" takes 8 + 7 + 1 = 16.
void KeyValueWriter::Add(const std::string& key, const void* data, size_t len) {
    // The body never grows past its capacity, and both lengths fit their u32 fields.
    if (m_bOverflow || key.size() > UINT32_MAX || len > UINT32_MAX ||
        8 + key.size() + len > m_nCapacity - m_bytes.size()) {
        // The flag stays set, so later entries are dropped even if they would fit, and the body
        // remains an unbroken run of the first ones.
        m_bOverflow = true;
        return;
    }
    PutU32(m_bytes, static_cast<uint32_t>(key.size()));
    m_bytes += key;
    PutU32(m_bytes, static_cast<uint32_t>(len));
    m_bytes.append(static_cast<const char*>(data), len);
}

void KeyValueWriter::AddNumber(const std::string& key, int64_t value) { Add(key, std::to_string(value)); }

std::map<std::string, std::string> ReadKeyValues(const uint8_t* data, size_t len) {
    std::map<std::string, std::string> entries;
    size_t pos = 0;
    while (data && pos < len) {
        std::string key, value;
        // A truncated entry ends the reading, but the complete entries before it are kept.
        if (!ReadPart(data, len, pos, key) || !ReadPart(data, len, pos, value)) break;
        // A repeated key keeps its last value.
        entries[key] = std::move(value);
    }
    return entries;
}

// A missing key and a malformed number both give 0; callers that must tell them apart use
// `ParsedNumber`.
int64_t NumberOf(const std::map<std::string, std::string>& entries, const std::string& key) {
    return ParsedNumber(entries, key).value_or(0);
}

// False when "retcode" is missing or not a number, so that it is not mistaken for a code of 0. The
// other fields are filled in either way.
bool DecodeUploadReply(const std::string& body, UploadReply* out) {
    const auto entries = ReadKeyValues(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    const std::optional<int64_t> retCode = ParsedNumber(entries, "retcode");
    out->nRetCode = static_cast<int32_t>(retCode.value_or(0));
    out->nRangeStart = NumberOf(entries, "rangestart");
    out->nRangeEnd = NumberOf(entries, "rangeend");
    auto it = entries.find("fileid");
    out->bHasFileId = it != entries.end() && !it->second.empty();
    out->strFileId = out->bHasFileId ? it->second : std::string();
    return retCode.has_value();
}

bool DecodeDownloadReply(const std::string& body, DownloadReply* out) {
    // Not const, unlike in the upload reply, so the file data can be moved out instead of copied.
    auto entries = ReadKeyValues(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    out->nRetCode = static_cast<int32_t>(NumberOf(entries, "retcode"));
    out->nRangeStart = NumberOf(entries, "rangestart");
    out->nRangeEnd = NumberOf(entries, "rangeend");
    out->nTotalSize = NumberOf(entries, "totalsize");
    auto it = entries.find("filedata");
    if (it == entries.end()) {
        out->strFileData.clear();
        return true;
    }
    // Oversized data is the one failure here; a missing "retcode" just reads as 0. The numbers are
    // already set by then, but `strFileData` keeps its earlier content.
    if (it->second.size() > kDownloadDataArea) return false;
    out->strFileData = std::move(it->second);
    return true;
}

}  // namespace minifile
