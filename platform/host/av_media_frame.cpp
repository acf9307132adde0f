/*
 * Cuts a byte stream into media frames: Feed appends to a buffer and Next takes one whole frame
 * off its front. The first error is kept for good, after which Feed drops its bytes and Next gives
 * nothing.
 */
#include "platform/host/av_media_frame.h"

namespace host {
namespace {

// The caller makes sure that pos + 4 bytes exist. The cast to uint8_t keeps bytes from 0x80 up
// from being sign-extended into the higher ones.
uint32_t Be32(const std::string& s, size_t pos) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[pos + i]);
    return v;
}

}  // namespace

void AVMediaFrameReader::Feed(const uint8_t* data, size_t len) {
    if (m_strError.empty() && data) m_buffer.append(reinterpret_cast<const char*>(data), len);
}

std::optional<AVMediaFrame> AVMediaFrameReader::Next() {
    if (!m_strError.empty() || m_buffer.size() < kHeadLen) return std::nullopt;
    AVMediaFrame frame;
    frame.kind = static_cast<uint8_t>(m_buffer[0]);
    frame.flags = static_cast<uint8_t>(m_buffer[1]);
    frame.dwStreamValue = Be32(m_buffer, 4);
    frame.dwMs = Be32(m_buffer, 8);
    const uint32_t length = Be32(m_buffer, 12);
    uint32_t cap = 0;
    switch (frame.kind) {
        case AVMediaFrame::kVideo:
            cap = m_limits.dwMaxVideo;
            break;
        case AVMediaFrame::kAudio:
        case AVMediaFrame::kTalk:
            cap = m_limits.dwMaxAudio;
            break;
        case AVMediaFrame::kEnd:
            cap = 0;
            break;
        default:
            m_strError = "unknown frame kind " + std::to_string(frame.kind);
            return std::nullopt;
    }
    if (m_buffer[2] != 0 || m_buffer[3] != 0) {
        m_strError = "reserved word not 0";
        return std::nullopt;
    }
    // Tested before the payload is awaited, so an oversized length is refused from the head alone
    // and is not buffered for.
    if (length > cap) {
        m_strError = "frame of kind " + std::to_string(frame.kind) + " with " + std::to_string(length) +
                     " bytes, over its cap of " + std::to_string(cap);
        return std::nullopt;
    }
    // Nothing has been taken yet, so the next call parses the same head again.
    if (m_buffer.size() - kHeadLen < length) return std::nullopt;
    frame.payload = m_buffer.substr(kHeadLen, length);
    m_buffer.erase(0, kHeadLen + length);
    return frame;
}

}  // namespace host
