/*
 * Finds the first sequence and picture parameter sets in a start-code-delimited H.264 stream and
 * reads the picture size and frame timing from a sequence set. The sets are returned with their
 * NAL header byte and escape bytes, without the start code; the size reader expects that form and
 * removes the escapes itself. Fields are parsed strictly in stream order, so even unused ones must
 * be read to keep the bit position right.
 */
#include "modules/vantro/h264_parameter_sets.h"

#include <vector>

namespace vantro {
namespace {

constexpr uint32_t kMaxSide = 8192;

// Reads bits of a NAL unit's payload with the emulation-prevention bytes taken out; a read past the
// end sets the failed flag and gives 0, so a parse checks once at the end.
class BitReader {
public:
    // An encoder puts a 3 after two zero bytes so that payload cannot look like a start code: 00
    // 00 03 01 is read as 00 00 01. The zero count restarts after the dropped byte.
    explicit BitReader(const std::string& nal) {
        m_bytes.reserve(nal.size());
        int zeros = 0;
        for (size_t i = 1; i < nal.size(); ++i) {  // byte 0 is the NAL header
            const auto b = static_cast<uint8_t>(nal[i]);
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            m_bytes.push_back(b);
        }
    }
    uint32_t Bit() {
        if (m_pos >= m_bytes.size() * 8) {
            m_bFailed = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return bit;
    }
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    // Exp-Golomb; more than 31 leading zeros is damage.
    uint32_t Ue() {
        int zeros = 0;
        while (!m_bFailed && Bit() == 0) {
            if (++zeros > 31) {
                m_bFailed = true;
                return 0;
            }
        }
        // For the bits 00101 there are two leading zeros, so the value is 3 plus the next two bits
        // (01), which is 4. With the limit of 31 zeros the result still fits 32 bits.
        return zeros == 0 ? 0 : ((1u << zeros) - 1 + Bits(zeros));
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool Failed() const { return m_bFailed; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_bFailed = false;
};

// These profiles carry the chroma format, bit depth and scaling fields; reading them for another
// profile would shift every later field.
bool HasChromaFormat(uint32_t profile) {
    for (uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
        if (profile == p) return true;
    return false;
}

// The list's values are not kept, but they must be followed: once `next` becomes 0, the rest of
// the list has no bits in the stream.
void SkipScalingList(BitReader& r, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.Failed(); ++j) {
        if (next != 0) next = (last + r.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

}  // namespace

std::optional<H264ParameterSets> FindParameterSets(const uint8_t* data, size_t len) {
    H264ParameterSets sets;
    size_t i = 0;
    auto startCodeAt = [&](size_t at) {
        // The length test comes first, so the three byte reads stay inside the buffer.
        return at + 3 <= len && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
    };
    while (i < len && !startCodeAt(i)) ++i;
    while (i < len) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < len && !startCodeAt(end)) ++end;
        size_t last = end;  // a four-byte start code's leading zero belongs to no unit
        while (last > begin && end < len && data[last - 1] == 0) --last;
        if (last > begin) {
            const std::string nal(reinterpret_cast<const char*>(data + begin), last - begin);
            const int type = data[begin] & 0x1F;
            // Only the first set of each kind is kept; later ones, even if different, are ignored.
            if (type == 7 && sets.sps.empty()) sets.sps = nal;
            if (type == 8 && sets.pps.empty()) sets.pps = nal;
        }
        // `end` is the next start code or the buffer's end, so the loop either begins a new unit
        // or stops.
        i = end;
    }
    if (sets.sps.empty() || sets.pps.empty()) return std::nullopt;
    return sets;
}

std::optional<H264StreamInfo> ReadSequenceParameterSet(const std::string& sps) {
    // Four bytes are the header, profile, constraint flags and level; type 7 is a sequence
    // parameter set.
    if (sps.size() < 4 || (sps[0] & 0x1F) != 7) return std::nullopt;
    BitReader r(sps);
    const uint32_t profile = r.Bits(8);
    r.Bits(16);  // constraint flags, level
    r.Ue();      // seq_parameter_set_id
    // A profile without the field means 4:2:0, which is format 1.
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (HasChromaFormat(profile)) {
        chromaFormat = r.Ue();
        if (chromaFormat > 3) return std::nullopt;
        if (chromaFormat == 3) separateColourPlanes = r.Bit();
        r.Ue();
        r.Ue();  // bit depths
        r.Bit();
        if (r.Bit()) {  // scaling matrices
            // 4:4:4 has twelve lists instead of eight; the first six have 16 entries and the
            // others 64.
            for (int i = 0; i < (chromaFormat != 3 ? 8 : 12) && !r.Failed(); ++i)
                if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    r.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Bit();
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        // The standard allows at most 255 entries; the bound also limits the loop on damaged
        // input.
        if (cycle > 255) return std::nullopt;
        for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) r.Se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    r.Ue();  // max_num_ref_frames
    r.Bit();
    const uint32_t widthMbs = r.Ue() + 1;
    const uint32_t heightUnits = r.Ue() + 1;
    // When this is 0 the height is counted in pairs of macroblock rows, hence the factor 2 -
    // frameMbsOnly below.
    const uint32_t frameMbsOnly = r.Bit();
    if (!frameMbsOnly) r.Bit();
    r.Bit();  // direct_8x8_inference
    // In the order left, right, top, bottom, counted in crop units rather than pixels.
    uint32_t crop[4] = {};
    if (r.Bit())
        for (uint32_t& c : crop) c = r.Ue();
    H264StreamInfo info;
    if (r.Bit()) {                                    // VUI
        if (r.Bit() && r.Bits(8) == 255) r.Bits(32);  // aspect ratio, extended SAR
        if (r.Bit()) r.Bit();                         // overscan
        if (r.Bit()) {                                // video signal type
            r.Bits(4);
            if (r.Bit()) r.Bits(24);
        }
        if (r.Bit()) {  // chroma location
            r.Ue();
            r.Ue();
        }
        if (r.Bit()) {  // timing
            const uint32_t unitsInTick = r.Bits(32);
            const uint32_t timeScale = r.Bits(32);
            // A frame lasts two ticks: 1 unit at a time scale of 50 gives 2/50, or 1/25 second.
            // The upper bound keeps the doubling within 32 bits.
            if (unitsInTick != 0 && timeScale != 0 && unitsInTick <= 0x7FFFFFFF) {
                info.dwFrameNum = unitsInTick * 2;
                info.dwFrameDen = timeScale;
            }
        }
    }
    // The single check for a read past the end; until here the values may be made of the zeros
    // that failed reads give.
    if (r.Failed() || widthMbs > kMaxSide / 16 || heightUnits > kMaxSide / 16) return std::nullopt;
    const bool chromaless = chromaFormat == 0 || separateColourPlanes;
    const uint32_t cropX = chromaless || chromaFormat == 3 ? 1 : 2;
    // For 1080 lines coded as 68 rows of 16 in 4:2:0, the height is 1088 and a bottom crop of 4
    // units of 2 lines removes 8.
    const uint32_t cropY = (chromaless || chromaFormat != 1 ? 1 : 2) * (2 - frameMbsOnly);
    const uint64_t width = uint64_t{widthMbs} * 16;
    const uint64_t height = uint64_t{heightUnits} * 16 * (2 - frameMbsOnly);
    // The crop values can be close to 32 bits, so the sums and products are made in 64.
    const uint64_t cutX = uint64_t{cropX} * (uint64_t{crop[0]} + crop[1]);
    const uint64_t cutY = uint64_t{cropY} * (uint64_t{crop[2]} + crop[3]);
    // A crop as large as the picture would leave nothing or wrap the subtraction. The height is
    // checked again because 512 units of paired rows pass the earlier test and make 16384 lines.
    if (cutX >= width || cutY >= height || height - cutY > kMaxSide) return std::nullopt;
    info.dwWidth = static_cast<uint32_t>(width - cutX);
    info.dwHeight = static_cast<uint32_t>(height - cutY);
    return info;
}

}  // namespace vantro
