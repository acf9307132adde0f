// Splits a received byte stream into whole packets by a length that the owner's callback reads from
// the packet head. Bytes are kept only as they arrive, so a head announcing a huge packet costs
// nothing until its bytes are there; a length below the head size or above the limit is refused.
// Not thread-safe: one reader feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Reads the whole packet's length from the buffered bytes; false while they are not enough.
using VXPacketLengthFn = bool (*)(const uint8_t* data, uint32_t len, uint32_t* packetLen);

class CVXPacketSplitter {
public:
    CVXPacketSplitter(uint32_t headSize, VXPacketLengthFn lengthFn, uint32_t maxPacket);

    // Takes `len` bytes and hands every packet they complete to `onPacket`, in order: out of `data`
    // itself while no partial packet is held, so that only a partial packet is ever copied. False
    // once a packet's length is refused; the splitter then takes nothing more.
    bool Feed(const uint8_t* data, size_t len, const std::function<void(const uint8_t*, uint32_t)>& onPacket);
    // Bytes held towards the next packet.
    size_t Buffered() const { return m_buf.size() - m_start; }

private:
    // Hands out the whole packets at the start of `data`; returns the bytes they took. Sets m_bBroken
    // on a refused length.
    size_t Split(const uint8_t* data, size_t len,
                 const std::function<void(const uint8_t*, uint32_t)>& onPacket);

    const uint32_t m_headSize;
    const VXPacketLengthFn m_lengthFn;
    const uint32_t m_maxPacket;
    std::vector<uint8_t> m_buf;
    size_t m_start = 0;  // where the next packet begins in m_buf
    bool m_bBroken = false;
};
