/*
 * Turns integers into bytes and back in the chosen byte order. The typed Put and Get calls go
 * through PutInt and GetInt, which use the same shift rule, so a reader with the writer's flag
 * gets the same values back. A writer appends to m_out; a reader moves m_offset through bytes it
 * does not own.
 */
#include "platform/base/pack.h"

#include <utility>

CBIPack::CBIPack(int bigEndian) : m_bBigEndian(bigEndian != 0), m_out(m_own) {}

CBIPack::CBIPack(CBIBuffer& out, int bigEndian) : m_bBigEndian(bigEndian != 0), m_out(out) {}

// Null data counts as length 0, so reads of one byte or more fail before the pointer is used.
CBIPack::CBIPack(const uint8_t* data, size_t len, int bigEndian)
    : m_bBigEndian(bigEndian != 0), m_out(m_own), m_pIn(data), m_inLen(data ? len : 0) {}

void CBIPack::PutInt(uint64_t value, size_t width) {
    uint8_t bytes[8];
    for (size_t i = 0; i < width; ++i) {
        // For the 16-bit value 0x0203, big-endian shifts by 8 and then 0, giving 02 03;
        // little-endian shifts by 0 and then 8, giving 03 02.
        const size_t shift = 8 * (m_bBigEndian ? width - 1 - i : i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    m_out.Append(bytes, width);
}

void CBIPack::PutU8(uint8_t value) { PutInt(value, 1); }
void CBIPack::PutU16(uint16_t value) { PutInt(value, 2); }
void CBIPack::PutU32(uint32_t value) { PutInt(value, 4); }
void CBIPack::PutU64(uint64_t value) { PutInt(value, 8); }
void CBIPack::PutBuf(const void* data, size_t len) { m_out.Append(data, len); }
void CBIPack::PutBuf(const CBIBuffer& buf) { m_out.Append(buf); }

// For a writer over a given buffer this empties that buffer, and the result includes the bytes it
// held before the packer.
CBIBuffer CBIPack::Detach() { return std::exchange(m_out, CBIBuffer()); }

bool CBIPack::GetInt(uint64_t& value, size_t width) {
    // The offset moves only after this check, so it never passes the end and Remaining cannot
    // wrap.
    if (Remaining() < width) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t shift = 8 * (m_bBigEndian ? width - 1 - i : i);
        v |= uint64_t{m_pIn[m_offset + i]} << shift;
    }
    m_offset += width;
    value = v;
    return true;
}

template <typename T>
bool CBIPack::GetAs(T& value) {
    uint64_t v;
    // T's size sets how many bytes are read, so the narrowing cast below loses nothing.
    if (!GetInt(v, sizeof(T))) return false;
    value = static_cast<T>(v);
    return true;
}

bool CBIPack::GetU8(uint8_t& value) { return GetAs(value); }
bool CBIPack::GetU16(uint16_t& value) { return GetAs(value); }
bool CBIPack::GetU32(uint32_t& value) { return GetAs(value); }
bool CBIPack::GetU64(uint64_t& value) { return GetInt(value, 8); }

bool CBIPack::GetBuf(size_t len, CBIBuffer& out) {
    // Comparing with what remains, instead of adding len to the offset, keeps a huge len from
    // overflowing.
    if (Remaining() < len) return false;
    out.Assign(m_pIn + m_offset, len);
    m_offset += len;
    return true;
}

bool CBIPack::Skip(size_t len) {
    if (Remaining() < len) return false;
    m_offset += len;
    return true;
}
