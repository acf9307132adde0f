/*
 * Cuts a byte stream into packets, working straight on the caller's bytes when nothing is held and
 * on m_buf otherwise. Feed decides where the bytes lie and keeps the rest; Split does the cutting
 * and flags a bad length. Packets ahead of a bad length are still delivered before Feed returns
 * false. The pointer given to the callback is good only during the call, since the buffer may be
 * moved or emptied afterwards.
 */
#include "platform/base/packet_splitter.h"

CVXPacketSplitter::CVXPacketSplitter(uint32_t headSize, VXPacketLengthFn lengthFn, uint32_t maxPacket)
    : m_headSize(headSize), m_lengthFn(lengthFn), m_maxPacket(maxPacket) {}

bool CVXPacketSplitter::Feed(const uint8_t* data, size_t len,
                             const std::function<void(const uint8_t*, uint32_t)>& onPacket) {
    if (m_bBroken) return false;
    if (m_start == m_buf.size()) {
        // Nothing held: the whole packets go out of the caller's bytes, and only the rest is kept.
        m_buf.clear();
        m_start = 0;
        const size_t used = Split(data, len, onPacket);
        if (m_bBroken) return false;
        data += used;
        len -= used;
    }
    if (len > 0) m_buf.insert(m_buf.end(), data, data + len);
    // After the direct pass this sees just the unfinished rest and normally finds no whole packet
    // in it.
    m_start += Split(m_buf.data() + m_start, m_buf.size() - m_start, onPacket);
    if (m_bBroken) {
        m_buf.clear();
        m_start = 0;
        return false;
    }
    // Move the partial packet to the front once the consumed part dominates, so copying stays linear.
    if (m_start > 0 && m_start >= m_buf.size() - m_start) {
        // With 10 bytes held and 6 consumed, the last 4 move to the front; with 3 consumed,
        // nothing moves yet. A move thus never copies more bytes than were consumed.
        m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    return true;
}

size_t CVXPacketSplitter::Split(const uint8_t* data, size_t len,
                                const std::function<void(const uint8_t*, uint32_t)>& onPacket) {
    size_t used = 0;
    for (;;) {
        const size_t have = len - used;
        uint32_t packetLen = 0;
        if (have == 0 || !m_lengthFn(data + used, static_cast<uint32_t>(have), &packetLen)) break;
        // The length is checked before the packet is complete, so a bad head is refused without
        // waiting for its body. With a head size above 0, a zero length is refused too, which
        // keeps the loop advancing.
        if (packetLen < m_headSize || packetLen > m_maxPacket) {
            m_bBroken = true;
            break;
        }
        if (have < packetLen) break;
        onPacket(data + used, packetLen);
        used += packetLen;
    }
    return used;
}
