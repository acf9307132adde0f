/*
 * Builds, writes and reads a signalling record held as an ordered list of tag and byte-string
 * pairs. The setters all end in SetBytes and the typed getters in Number, so numbers are stored as
 * big-endian bytes just as they travel. Decode keeps the order of the fields it reads, which lets
 * Encode give the same bytes back.
 */
#include "platform/host/av_signal_record.h"

#include <algorithm>

namespace host {
namespace {

constexpr size_t kHeadLen = 7;

// Shifts each byte in from the right: 1F 90 becomes 0x1F, then 0x1F90, which is 8080. The caller
// checks that `width` bytes are there.
uint64_t ReadBig(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

void PutBig(std::string& out, uint64_t v, size_t width) {
    for (size_t i = width; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Setting a tag again replaces its bytes in place and keeps its position, so a tag occurs once at
// most, which Decode demands.
void AVSignalRecord::SetBytes(AVSignalTag tag, std::string bytes) {
    const auto it =
        std::find_if(m_fields.begin(), m_fields.end(), [tag](const auto& f) { return f.first == tag; });
    if (it != m_fields.end()) {
        it->second = std::move(bytes);
    } else {
        m_fields.emplace_back(tag, std::move(bytes));
    }
}

void AVSignalRecord::SetNumber(AVSignalTag tag, uint64_t v, size_t width) {
    std::string bytes;
    PutBig(bytes, v, width);
    SetBytes(tag, std::move(bytes));
}

void AVSignalRecord::SetU8(AVSignalTag tag, uint8_t v) { SetNumber(tag, v, 1); }
void AVSignalRecord::SetU16(AVSignalTag tag, uint16_t v) { SetNumber(tag, v, 2); }
void AVSignalRecord::SetU32(AVSignalTag tag, uint32_t v) { SetNumber(tag, v, 4); }
void AVSignalRecord::SetU64(AVSignalTag tag, uint64_t v) { SetNumber(tag, v, 8); }

std::optional<std::string> AVSignalRecord::Bytes(AVSignalTag tag) const {
    for (const auto& f : m_fields) {
        if (f.first == tag) return f.second;
    }
    return std::nullopt;
}

// The stored length must match exactly: a two-byte port asked for as U32 gives nothing.
std::optional<uint64_t> AVSignalRecord::Number(AVSignalTag tag, size_t width) const {
    const auto bytes = Bytes(tag);
    if (!bytes || bytes->size() != width) return std::nullopt;
    return ReadBig(reinterpret_cast<const uint8_t*>(bytes->data()), width);
}

// Number has checked the width, so narrowing its 64-bit result loses nothing here or below.
std::optional<uint8_t> AVSignalRecord::U8(AVSignalTag tag) const { return Number(tag, 1); }
std::optional<uint16_t> AVSignalRecord::U16(AVSignalTag tag) const { return Number(tag, 2); }
std::optional<uint32_t> AVSignalRecord::U32(AVSignalTag tag) const { return Number(tag, 4); }
std::optional<uint64_t> AVSignalRecord::U64(AVSignalTag tag) const { return Number(tag, 8); }

std::string AVSignalRecord::Encode() const {
    std::string out;
    out.push_back(static_cast<char>(kVersion));
    out.push_back(static_cast<char>(m_type));
    PutBig(out, m_requestId, 4);
    out.push_back(static_cast<char>(m_fields.size()));
    for (const auto& [tag, bytes] : m_fields) {
        out.push_back(static_cast<char>(tag));
        PutBig(out, bytes.size(), 2);
        out += bytes;
    }
    return out;
}

std::optional<AVSignalRecord> AVSignalRecord::Decode(const uint8_t* data, size_t len) {
    if (!data || len < kHeadLen || data[0] != kVersion) return std::nullopt;
    // The type byte is taken as it is, and so are the tags below; an unknown value does not fail
    // the decode.
    AVSignalRecord record(static_cast<AVSignalType>(data[1]), static_cast<uint32_t>(ReadBig(data + 2, 4)));
    const size_t count = data[6];
    if (count > kMaxFields) return std::nullopt;
    size_t pos = kHeadLen;
    for (size_t i = 0; i < count; ++i) {
        // `pos` never passes `len`, so this subtraction cannot wrap; each advance below follows a
        // check of the bytes left.
        if (len - pos < 3) return std::nullopt;
        const auto tag = static_cast<AVSignalTag>(data[pos]);
        const size_t fieldLen = static_cast<size_t>(ReadBig(data + pos + 1, 2));
        pos += 3;
        if (len - pos < fieldLen || record.Bytes(tag)) return std::nullopt;
        record.m_fields.emplace_back(tag, std::string(reinterpret_cast<const char*>(data + pos), fieldLen));
        pos += fieldLen;
    }
    if (pos != len) return std::nullopt;
    return record;
}

}  // namespace host
