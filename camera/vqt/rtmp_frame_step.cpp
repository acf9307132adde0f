/*
 * Reads one FLV video packet body at a time and tells whether it gives a key frame, another frame
 * or nothing. Lengths learned from a configuration record are kept for the packets that follow, so
 * packets must come in stream order.
 */
#include "camera/vqt/rtmp_frame_step.h"

#include "camera/vqt/test_clock.h"

namespace vqt {
namespace {

constexpr size_t kUnitsStart = 5;  // frame type and codec, packet type, composition time
constexpr size_t kDefaultLengthSize = 4;

}  // namespace

std::optional<uint32_t> RtmpFrameStep::Step(const uint8_t* b, size_t n) {
    if (n < 2) return std::nullopt;
    if (b[1] == 0) {
        // The configuration record: length size at byte 9, the first SPS's length at 11, the
        // first PPS's behind it.
        if (n >= 13) {
            m_lengthSize = (b[9] & 3) + 1;
            m_spsLength = ReadBigEndian(b + 11, 2);
            // SPS data starts at 13 and one PPS count byte follows it: an SPS of 25 bytes puts the
            // PPS length at 39.
            const size_t pps = 14 + static_cast<size_t>(m_spsLength);
            if (pps + 2 <= n) m_ppsLength = ReadBigEndian(b + pps, 2);
        }
        return std::nullopt;
    }
    if (b[1] != 1) return std::nullopt;
    const size_t s = m_lengthSize != 0 ? m_lengthSize : kDefaultLengthSize;
    bool idr = false;
    bool slice = false;
    for (size_t pos = kUnitsStart; pos + s < n;) {
        const size_t header = pos + s;
        const uint64_t unit = ReadBigEndian(b + pos, static_cast<int>(s));
        if (unit > n - header) return std::nullopt;
        switch (b[header] & 0x1F) {
        case 1: slice = true; break;
        case 5: idr = true; break;
        case 7: m_spsLength = static_cast<uint32_t>(unit); break;
        case 8: m_ppsLength = static_cast<uint32_t>(unit); break;
        default: break;
        }
        pos = header + static_cast<size_t>(unit);
    }
    if (idr) {
        m_bIdrSeen = true;
        // Without both sets the IDR gives no frame, yet it counts as seen, so later slices still
        // answer 1.
        if (m_spsLength > 0 && m_ppsLength > 0) return 0;
        return std::nullopt;
    }
    if (slice && m_bIdrSeen) return 1;
    return std::nullopt;
}

}  // namespace vqt
