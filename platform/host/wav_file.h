// Reading a PCM WAV file: the format of its "fmt " chunk and the 16-bit samples of its "data"
// chunk. Bounds-checked; nothing is allocated beyond what the file holds. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct WavPcm {
    uint32_t dwSampleRate = 0;
    uint16_t wChannels = 0;
    uint16_t wBitsPerSample = 0;
    std::vector<int16_t> samples;  // interleaved; filled for 16-bit PCM only
};

// Nullopt for a missing file or one that is not RIFF/WAVE with PCM "fmt " and "data" chunks.
std::optional<WavPcm> ReadWavFile(const std::string& path);
std::optional<WavPcm> ParseWav(const uint8_t* data, size_t len);

}  // namespace host
