/*
 * Walks the chunks of a RIFF/WAVE image in memory, remembers the format, and returns at the first
 * "data" chunk; ReadWavFile only loads the bytes for it.
 */
#include "platform/host/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// Little-endian, read from the last byte down: 44 AC gives 0xAC44, which is 44100. At most four
// bytes fit the result.
uint32_t Le(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

constexpr uint16_t kPcm = 1;

}  // namespace

std::optional<WavPcm> ParseWav(const uint8_t* data, size_t len) {
    if (!data || len < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    WavPcm wav;
    bool haveFormat = false;
    size_t pos = 12;
    // The subtraction cannot wrap: pos starts at 12 with len at least 12, and the check at the
    // loop's end keeps pos within len.
    while (len - pos >= 8) {
        const uint8_t* chunk = data + pos;
        const size_t size = Le(chunk + 4, 4);
        // Compared by subtraction, since adding a size near 4 GiB to pos could wrap where size_t
        // has 32 bits.
        if (len - pos - 8 < size) return std::nullopt;
        const uint8_t* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || Le(body, 2) != kPcm) return std::nullopt;
            wav.wChannels = static_cast<uint16_t>(Le(body + 2, 2));
            wav.dwSampleRate = Le(body + 4, 4);
            wav.wBitsPerSample = static_cast<uint16_t>(Le(body + 14, 2));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            if (wav.wBitsPerSample == 16) {
                wav.samples.resize(size / 2);
                for (size_t i = 0; i < wav.samples.size(); ++i)
                    wav.samples[i] = static_cast<int16_t>(Le(body + 2 * i, 2));
            }
            return wav;
        }
        // A 5-byte chunk advances pos by 14: 8 of header, 5 of body, 1 of padding.
        pos += 8 + size + (size & 1);  // chunks are padded to even sizes
        if (pos > len) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<WavPcm> ReadWavFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseWav(bytes.data(), bytes.size());
}

}  // namespace host
