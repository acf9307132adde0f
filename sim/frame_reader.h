// The reader of length-prefixed frames (u32 big-endian length, then that many bytes) as their
// bytes arrive: the body grows with the bytes that came, never from the claimed length, and a
// length of 0 or above the maximum is refused. One reader per stream; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/buffer.h"

namespace sim {

class FrameReader {
public:
    enum class Result {
        kMore,     // every byte was taken; the frame is not complete yet
        kFrame,    // `frame` holds a whole frame; bytes after it are left for the next call
        kRefused,  // the claimed length is 0 or above the maximum; the stream cannot go on
    };

    // With `lengthCountsItself` the length field counts its own 4 bytes as well.
    explicit FrameReader(uint32_t maxFrame, bool lengthCountsItself = false)
        : m_dwMaxFrame(maxFrame), m_bCountsItself(lengthCountsItself) {}

    // Takes bytes from the front of [data, data + len) and advances both past what it took.
    Result Feed(const uint8_t*& data, size_t& len, CBIBuffer& frame);
    // True when part of a frame has arrived: a stream that ends now was cut.
    bool InFrame() const { return m_headGot != 0; }
    // The body length the refused (or current) frame claimed.
    uint32_t ClaimedLength() const { return m_dwBodyLen; }
    uint32_t MaxFrame() const { return m_dwMaxFrame; }

private:
    const uint32_t m_dwMaxFrame;
    const bool m_bCountsItself;
    std::array<uint8_t, 4> m_head{};
    size_t m_headGot = 0;
    uint32_t m_dwBodyLen = 0;
    CBIBuffer m_bufBody;
};

}  // namespace sim
