// The integer and buffer packer: writes or reads u8 to u64 and raw bytes in sequence, big-endian
// when the flag is 1 and little-endian when 0. A packer is either a writer (into its own buffer or
// after the bytes of a given one) or a reader over bytes it does not own; a given buffer or bytes
// must outlive the packer. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/buffer.h"

class CBIPack {
public:
    // Writer.
    explicit CBIPack(int bigEndian = 1);
    // Writer that appends to `out`, in place.
    explicit CBIPack(CBIBuffer& out, int bigEndian = 1);
    // Reader over `len` bytes at `data`.
    CBIPack(const uint8_t* data, size_t len, int bigEndian = 1);

    void PutU8(uint8_t value);
    void PutU16(uint16_t value);
    void PutU32(uint32_t value);
    void PutU64(uint64_t value);
    void PutBuf(const void* data, size_t len);
    void PutBuf(const CBIBuffer& buf);
    CBIPack(const CBIPack&) = delete;
    CBIPack& operator=(const CBIPack&) = delete;

    void Reserve(size_t len) { m_out.Bytes().reserve(len); }
    const CBIBuffer& GetBuffer() const { return m_out; }
    // Hands out the written bytes and leaves the writer empty.
    CBIBuffer Detach();
    size_t GetSize() const { return m_out.GetSize(); }

    // Each read fails, leaving its output and the position untouched, when fewer bytes remain.
    bool GetU8(uint8_t& value);
    bool GetU16(uint16_t& value);
    bool GetU32(uint32_t& value);
    bool GetU64(uint64_t& value);
    bool GetBuf(size_t len, CBIBuffer& out);
    bool Skip(size_t len);
    size_t Remaining() const { return m_inLen - m_offset; }
    size_t Offset() const { return m_offset; }
    // The next byte to read.
    const uint8_t* Current() const { return m_pIn + m_offset; }

private:
    void PutInt(uint64_t value, size_t width);
    bool GetInt(uint64_t& value, size_t width);
    template <typename T>
    bool GetAs(T& value);

    bool m_bBigEndian;
    CBIBuffer m_own;
    CBIBuffer& m_out;  // m_own unless the writer was given a buffer
    const uint8_t* m_pIn = nullptr;
    size_t m_inLen = 0;
    size_t m_offset = 0;
};
