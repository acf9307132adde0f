// The AV engine's signalling record, the payload a camera and the engine exchange through the sharp
// road: u8 version (1) · u8 type · u32 request id · u8 field count · that many fields (u8 tag · u16
// length · bytes), big-endian, nothing after the last field. A reply repeats its request's id.
// Decoding is bounds-checked and reads nothing beyond its input. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

enum class AVSignalType : uint8_t {
    kOpen = 1,         // tiny id, peer id
    kOpenReply = 2,    // result, media host, media port, token
    kGetValues = 3,    // peer id
    kValuesReply = 4,  // result, talk flag, rotation
    kClose = 5,        // peer id
};

enum class AVSignalTag : uint8_t {
    kTinyId = 1,     // u64
    kPeerId = 2,     // u32
    kResult = 3,     // u32, 0 = accepted
    kMediaHost = 4,  // text
    kMediaPort = 5,  // u16
    kToken = 6,      // 16 bytes
    kTalk = 7,       // u8, 1 when the camera takes talk-back
    kRotation = 8,   // u16 degrees
};

class AVSignalRecord {
public:
    static constexpr uint8_t kVersion = 1;
    static constexpr size_t kMaxFields = 16;

    AVSignalRecord() = default;
    AVSignalRecord(AVSignalType type, uint32_t requestId) : m_type(type), m_requestId(requestId) {}

    AVSignalType Type() const { return m_type; }
    uint32_t RequestId() const { return m_requestId; }

    void SetBytes(AVSignalTag tag, std::string bytes);
    void SetU8(AVSignalTag tag, uint8_t v);
    void SetU16(AVSignalTag tag, uint16_t v);
    void SetU32(AVSignalTag tag, uint32_t v);
    void SetU64(AVSignalTag tag, uint64_t v);
    // Empty when the field is absent or not of that width.
    std::optional<std::string> Bytes(AVSignalTag tag) const;
    std::optional<uint8_t> U8(AVSignalTag tag) const;
    std::optional<uint16_t> U16(AVSignalTag tag) const;
    std::optional<uint32_t> U32(AVSignalTag tag) const;
    std::optional<uint64_t> U64(AVSignalTag tag) const;

    std::string Encode() const;
    // Empty for a wrong version, more than kMaxFields fields, a field running past the end, a
    // repeated tag or bytes after the last field.
    static std::optional<AVSignalRecord> Decode(const uint8_t* data, size_t len);

private:
    std::optional<uint64_t> Number(AVSignalTag tag, size_t width) const;
    void SetNumber(AVSignalTag tag, uint64_t v, size_t width);

    AVSignalType m_type = AVSignalType::kOpen;
    uint32_t m_requestId = 0;
    std::vector<std::pair<AVSignalTag, std::string>> m_fields;  // in the order set
};

}  // namespace host
