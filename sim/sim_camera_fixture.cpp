/*
 * Makes test media by running ffmpeg twice, once for video and once for audio, then reads both
 * files back and cuts them into units and frames. The splitters work on bytes alone and can be
 * used without ffmpeg. A fixture is returned only if the number of video units equals the number
 * asked for and there is some audio.
 */
#include "sim/sim_camera_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/base/log.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.camera";
constexpr uint8_t kDelimiterNal = 9;
constexpr char kAmrMagic[] = "#!AMR\n";
// Speech bytes after the mode byte, by frame type.
constexpr uint8_t kAmrPayloadBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

// Goes through the shell with all output discarded, so the log has the exit status and the command
// but not ffmpeg's own message. A missing ffmpeg fails here too.
bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) vxsyslog(VXLOG_ERROR, kTag, __LINE__, "ffmpeg failed (%d): %s", rc, command.c_str());
    return rc == 0;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<CameraFixture> MakeCameraFixture(const std::string& dir, uint32_t width, uint32_t height,
                                               uint32_t frames) {
    CameraFixture f;
    f.dwWidth = width;
    f.dwHeight = height;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    f.strVideoPath = dir + "/camera_" + size + ".h264";
    f.strAudioPath = dir + "/camera_" + size + ".amr";
    // Dividing by 1000.0 keeps the fraction, so the tone lasts as long as the video: 30 frames ×
    // 40 ms give 1.2 s.
    const std::string seconds = std::to_string(frames * CameraFixture::kFrameMs / 1000.0);
    // The rate of 25 has to match kFrameMs, and aud=insert supplies the delimiters that
    // SplitAccessUnits cuts at. File names depend on the size alone, so a second run of the same
    // size in one directory overwrites the first run's files.
    if (!Run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + size + ":rate=25 -frames:v " +
             std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g " +
             std::to_string(CameraFixture::kIdrEvery) + " -bsf:v h264_metadata=aud=insert -f h264 '" +
             f.strVideoPath + "'") ||
        !Run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + seconds +
             " -ac 1 -c:a libopencore_amrnb -b:a 12.2k -f amr '" + f.strAudioPath + "'")) {
        return std::nullopt;
    }
    f.units = SplitAccessUnits(ReadWholeFile(f.strVideoPath));
    f.audioFrames = SplitAmrStorage(ReadWholeFile(f.strAudioPath));
    if (f.units.size() != frames || f.audioFrames.empty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the fixture has %zu units and %zu audio frames", f.units.size(),
                 f.audioFrames.size());
        return std::nullopt;
    }
    return f;
}

std::vector<std::string> SplitAccessUnits(const std::string& annexB) {
    std::vector<std::string> units;
    const auto* p = reinterpret_cast<const uint8_t*>(annexB.data());
    size_t unitStart = 0;
    for (size_t i = 0; i + 3 < annexB.size(); ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        // A start code may have three or four bytes. A zero before 00 00 01 is counted to the unit
        // that begins here, not to the end of the previous one.
        const size_t codeStart = i > 0 && p[i - 1] == 0 ? i - 1 : i;
        // The low five bits of the byte after the start code are the NAL type. The second
        // condition keeps a delimiter at the very start from producing an empty unit.
        if ((p[i + 3] & 0x1F) == kDelimiterNal && codeStart > unitStart) {
            units.push_back(annexB.substr(unitStart, codeStart - unitStart));
            unitStart = codeStart;
        }
        i += 2;
    }
    if (unitStart < annexB.size()) units.push_back(annexB.substr(unitStart));
    return units;
}

std::vector<std::string> SplitAmrStorage(const std::string& file) {
    std::vector<std::string> frames;
    // Leaves out the terminating zero that sizeof counts in the array.
    const size_t magic = sizeof kAmrMagic - 1;
    if (file.compare(0, magic, kAmrMagic) != 0) return frames;
    for (size_t pos = magic; pos < file.size();) {
        // The frame type is in bits 3 to 6 of the mode byte: 0x3C gives 7, so 1 + 31 = 32 bytes.
        // Types without payload still count the mode byte, so the loop moves forward each time.
        const size_t len = 1 + kAmrPayloadBytes[(static_cast<uint8_t>(file[pos]) >> 3) & 0x0F];
        if (file.size() - pos < len) break;
        frames.push_back(file.substr(pos, len));
        pos += len;
    }
    return frames;
}

}  // namespace sim
