/*
 * Sorts a video tag body by its first bytes, then looks into its NAL units. ScanVideoTag handles
 * the sequence header, which sets the length size for later tags, and picks a mode: a start code
 * right behind the first length field leads to ScanStartCodes, which goes by the tag's frame type;
 * otherwise ScanLengths walks unit by unit. Both share the flag that a key frame was seen, so tags
 * must be scanned in stream order.
 */
#include "camera/vqt/avc_key_frame_scanner.h"

#include "camera/vqt/test_clock.h"

namespace vqt {
namespace {

constexpr uint32_t kCodecAvc = 7;
constexpr uint32_t kFrameTypeKey = 1;
constexpr size_t kMaxParamSetWithoutStartCode = 1024;
// Frame type and codec, packet type, three bytes of composition time.
constexpr size_t kVideoTagPrefix = 5;
constexpr size_t kConfigLengthSizeByte = kVideoTagPrefix + 4;

// The length of the Annex-B start code at p (4 or 3), or 0; never reads past `avail` bytes.
size_t StartCodeAt(const uint8_t* p, size_t avail) {
    if (avail >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
    if (avail >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
    return 0;
}

}  // namespace

int AvcKeyFrameScanner::ScanVideoTag(const uint8_t* body, size_t length, uint32_t& kind) {
    if (length < 4) return kNoFrame;
    m_frameType = body[0] >> 4;
    if ((body[0] & 0x0F) != kCodecAvc) return kNoFrame;
    if (body[1] == 0) {
        // The low two bits hold the size less one: 3 means four-byte lengths. A header too short
        // to hold this byte leaves the size as it was.
        if (length > kConfigLengthSizeByte) m_lengthSize = (body[kConfigLengthSizeByte] & 3) + 1;
        return kSequenceHeader;
    }
    if (body[1] != 1) return kNoFrame;
    const uint8_t* p = body + 2;
    const size_t n = length - 2;
    // The composition time, the first unit's length field and its header byte.
    const size_t header = 3 + m_lengthSize;
    // Past this check the first length field and the header byte behind it can be read in either
    // mode.
    if (n <= header) return kNoFrame;
    if (StartCodeAt(p + header, n - header) != 0) return ScanStartCodes(p, n, kind);
    return ScanLengths(p, n, kind);
}

int AvcKeyFrameScanner::ScanStartCodes(const uint8_t* p, size_t n, uint32_t& kind) {
    const size_t header = 3 + m_lengthSize;
    // Only the first unit's length is checked here; the units behind it are not walked.
    if (ReadBigEndian(p + 3, static_cast<int>(m_lengthSize)) > n - header) return kNoFrame;
    if (m_frameType == kFrameTypeKey) {
        m_bKeyFrameSeen = true;
        kind = 0;
        return kFrame;
    }
    if (!m_bKeyFrameSeen) return kNoFrame;
    kind = 1;
    return kFrame;
}

int AvcKeyFrameScanner::ScanLengths(const uint8_t* p, size_t n, uint32_t& kind) {
    const size_t s = m_lengthSize;
    // pos stands on a unit's header byte, with its length in the s bytes before it. With s = 4 the
    // first is at 7, and a unit of 4 bytes puts the next at 7 + 4 + 4 = 15. An empty unit still
    // moves on by s, so the walk ends.
    size_t pos = 3 + s;
    // Carried from unit to unit, so the last one to set it decides. After an earlier key frame, an
    // SPS, a PPS and an IDR slice write kind as 1, 1 and then 0.
    uint32_t working = 1;
    while (pos < n) {
        if (Aborted()) return kNoFrame;
        const uint32_t type = p[pos] & 0x1F;
        const uint64_t unit = ReadBigEndian(p + pos - s, static_cast<int>(s));
        const size_t remaining = n - pos;
        if (type == 1) {
            if (!m_bKeyFrameSeen) {
                // Not measured before a key frame: the next byte is read as a header.
                pos += 1;
                continue;
            }
            // Checked before pos moves, here and in the other branches, so a false length cannot
            // carry it far past the end.
            if (unit > remaining) return kNoFrame;
            working = 1;
            pos += unit + s;
        } else if (type == 5 || type == 6) {
            if (unit > remaining) return kNoFrame;
            m_bKeyFrameSeen = true;
            working = 0;
            kind = 0;
            pos += unit + s;
            continue;
        } else if (type == 7 || type == 8) {
            if (unit > remaining) return kNoFrame;
            bool hasStartCode = false;
            for (size_t i = pos; i < pos + unit; ++i) {
                if (Aborted()) return kNoFrame;
                // Limited to the unit's own end, so a start code reaching into the next unit does
                // not count.
                if (StartCodeAt(p + i, pos + unit - i) != 0) {
                    hasStartCode = true;
                    break;
                }
            }
            if (!hasStartCode) {
                if (unit > kMaxParamSetWithoutStartCode) return kNoFrame;
            } else {
                // This search runs to the end of the body, not of the unit; i + 3 < n keeps the
                // header byte behind the start code in range.
                for (size_t i = pos; i + 3 < n; ++i) {
                    if (Aborted()) return kNoFrame;
                    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 5) {
                        m_bKeyFrameSeen = true;
                        working = 0;
                        break;
                    }
                }
            }
            pos += unit + s;
        } else {
            if (unit > remaining) return kNoFrame;
            pos += unit + s;
        }
        // Until a key frame was seen, kind keeps the caller's value.
        if (m_bKeyFrameSeen) kind = working;
    }
    return kFrame;
}

}  // namespace vqt
