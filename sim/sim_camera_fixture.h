// The simulated camera's media: fixtures made by ffmpeg at test time (a test pattern in Annex B
// H.264, baseline, an access-unit delimiter before each unit, an IDR every 10 units, 25 units a
// second; a 440 Hz tone in AMR-NB 12.2k for as long) and the splitting of both files into the units
// and frames the camera streams. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CameraFixture {
    static constexpr uint32_t kFrameMs = 40;
    static constexpr uint32_t kAudioMs = 20;
    static constexpr uint32_t kIdrEvery = 10;
    uint32_t dwWidth = 0;
    uint32_t dwHeight = 0;
    std::string strVideoPath;              // the Annex B file
    std::string strAudioPath;              // the AMR storage file
    std::vector<std::string> units;        // each access unit with its delimiter
    std::vector<std::string> audioFrames;  // each storage frame with its mode byte
};

// Makes `frames` units of width × height and the tone in `dir`; nullopt (logged) when ffmpeg fails.
std::optional<CameraFixture> MakeCameraFixture(const std::string& dir, uint32_t width, uint32_t height,
                                               uint32_t frames);
// The access units of an Annex B stream, each starting at an access-unit delimiter (bytes before the
// first delimiter are a unit of their own).
std::vector<std::string> SplitAccessUnits(const std::string& annexB);
// The frames of an AMR-NB storage file ("#!AMR\n", then frames); a frame cut short ends the list.
std::vector<std::string> SplitAmrStorage(const std::string& file);
// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace sim
