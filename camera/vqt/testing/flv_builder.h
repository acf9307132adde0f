// Hand-made FLV bytes for the FLV tests: tags by type, time stamp (its high byte goes into the
// extension byte) and body, and AVC video bodies from NAL units.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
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

// A script tag body: "onMetaData" and an ECMA array of numbers.
inline Bytes MetadataBody(std::initializer_list<std::pair<std::string, double>> numbers) {
    Bytes body = {2, 0, 10};
    for (char c : std::string("onMetaData")) body.push_back(static_cast<uint8_t>(c));
    const auto count = static_cast<uint32_t>(numbers.size());
    body = body + Bytes{8, static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                        static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    for (const auto& [name, value] : numbers) {
        body = body + Bytes{static_cast<uint8_t>(name.size() >> 8), static_cast<uint8_t>(name.size())};
        for (char c : name) body.push_back(static_cast<uint8_t>(c));
        body.push_back(0);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 7; i >= 0; --i) body.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return body + Bytes{0, 0, 9};
}

}  // namespace vqt::testing
