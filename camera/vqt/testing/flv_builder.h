// Hand-made FLV bytes for the FLV tests: tags by type, time stamp (its high byte goes into the
// extension byte) and body, and AVC video bodies from NAL units.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vqt::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes FlvHeader() { return {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}; }

inline Bytes FlvTag(uint8_t type, uint32_t timestamp, const Bytes& body) {
    const auto size = static_cast<uint32_t>(body.size());
    Bytes tag = {type,
                 static_cast<uint8_t>(size >> 16),
                 static_cast<uint8_t>(size >> 8),
                 static_cast<uint8_t>(size),
                 static_cast<uint8_t>(timestamp >> 16),
                 static_cast<uint8_t>(timestamp >> 8),
                 static_cast<uint8_t>(timestamp),
                 static_cast<uint8_t>(timestamp >> 24),
                 0,
                 0,
                 0};
    tag = tag + body;
    const uint32_t prev = size + 11;
    return tag + Bytes{static_cast<uint8_t>(prev >> 24), static_cast<uint8_t>(prev >> 16),
                       static_cast<uint8_t>(prev >> 8), static_cast<uint8_t>(prev)};
}

// A video body: frame type 1 (key) or 2, AVC, packet type 1, composition time 0, then each unit
// behind its length in `lengthSize` bytes.
inline Bytes AvcBody(uint8_t frameType, std::initializer_list<Bytes> units, int lengthSize = 4) {
    Bytes body = {static_cast<uint8_t>(frameType << 4 | 7), 1, 0, 0, 0};
    for (const Bytes& unit : units) {
        for (int i = lengthSize - 1; i >= 0; --i) body.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
        body = body + unit;
    }
    return body;
}

// An AVC sequence header whose configuration record says `lengthSize` bytes per NAL length.
inline Bytes AvcSequenceHeader(int lengthSize = 4) {
    return {0x17, 0,    0,    0,    0, 1, 0x64, 0, 0x1f, static_cast<uint8_t>(0xFC | (lengthSize - 1)),
            0xE1, 0,    4,    0x67, 0x64, 0, 0x1f, 1, 0, 2, 0x68, 0xee};
}

inline Bytes AacBody() { return {0xAF, 1, 0x21, 0x10, 0x04}; }

}  // namespace vqt::testing
