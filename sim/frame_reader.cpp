/*
 * Assembles frames from chunks cut anywhere, keeping the partial head and body between calls.
 */
#include "sim/frame_reader.h"

#include <algorithm>

namespace sim {

FrameReader::Result FrameReader::Feed(const uint8_t*& data, size_t& len, CBIBuffer& frame) {
    while (len > 0) {
        if (m_headGot < m_head.size()) {
            const size_t take = std::min(len, m_head.size() - m_headGot);
            std::copy_n(data, take, m_head.data() + m_headGot);
            m_headGot += take;
            data += take;
            len -= take;
            if (m_headGot < m_head.size()) return Result::kMore;
            m_dwBodyLen = (uint32_t{m_head[0]} << 24) | (uint32_t{m_head[1]} << 16) |
                          (uint32_t{m_head[2]} << 8) | m_head[3];
            // A self-counting length of 10 leaves a body of 6. One below 4 would wrap around in
            // the subtraction, so it becomes 0 and is refused below.
            if (m_bCountsItself) m_dwBodyLen = m_dwBodyLen >= m_head.size() ? m_dwBodyLen - 4 : 0;
            if (m_dwBodyLen == 0 || m_dwBodyLen > m_dwMaxFrame) return Result::kRefused;
            m_bufBody = CBIBuffer();
        }
        const size_t take = std::min<size_t>(len, m_dwBodyLen - m_bufBody.GetSize());
        m_bufBody.Append(data, take);
        data += take;
        len -= take;
        if (m_bufBody.GetSize() == m_dwBodyLen) {
            // Back to the start of a head before returning, so the next call reads the bytes left
            // over as a new frame.
            m_headGot = 0;
            frame = std::move(m_bufBody);
            m_bufBody = CBIBuffer();
            return Result::kFrame;
        }
    }
    return Result::kMore;
}

}  // namespace sim
