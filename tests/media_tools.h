// The outside programs and ports the stream pull tests use: a shell command's output, a loopback
// port nothing listens on, and ffprobe's list of a file's video packets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "camera/vqt/testing/recording_probe_events.h"

namespace vqt::testing {

inline std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// A port the system just handed out and took back: free until someone else binds it.
inline uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// ffprobe's video packets of `path`: DTS in milliseconds and kind (0 key, 1 other).
inline std::vector<RecordedFrame> ProbeVideo(const std::string& path) {
    std::vector<RecordedFrame> frames;
    std::istringstream lines(Shell("ffprobe -v error -select_streams v -show_entries packet=dts,flags -of csv=p=0 " + path));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        frames.push_back({line[comma + 1] == 'K' ? 0u : 1u, static_cast<uint32_t>(std::stoull(line.substr(0, comma)))});
    }
    return frames;
}

// ffprobe's count of the audio packets of `path`.
inline size_t ProbeAudioCount(const std::string& path) {
    std::istringstream lines(Shell("ffprobe -v error -select_streams a -show_entries packet=dts -of csv=p=0 " + path));
    size_t count = 0;
    std::string line;
    while (std::getline(lines, line)) count += line.empty() ? 0 : 1;
    return count;
}

// An upload sample: `seconds` of 1280x720 test picture at 25 frames per second (a key frame each
// second, no B-frames) and a 44.1 kHz sine, H.264 and AAC in FLV, whose metadata names the frame rate.
inline void MakeUploadSample(const std::string& path, int seconds, const std::string& videoOptions = "-preset ultrafast") {
    Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i "
          "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
          " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p " + videoOptions + " -c:a aac -f flv " + path + " 2>&1");
}

}  // namespace vqt::testing
