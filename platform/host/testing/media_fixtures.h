// Audio fixtures made at test time by ffmpeg, and ffmpeg/ffprobe as the oracles: AMR-NB clips of a
// speech-like tone (a warbling 220 Hz voice with a 710 Hz overtone) at each mode, one with silence
// compression (SID and NO_DATA frames), AAC ADTS streams, decodes to 16-bit PCM and play lengths.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace host::testing {

// The eight AMR-NB modes by bit rate.
inline constexpr int kAmrNbBitRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

inline std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// ffprobe's "entries" of each stream of `path` (frames counted by reading them), one CSV line a
// stream; fields a stream does not have are left out.
inline std::string ProbeStreams(const std::string& path, const std::string& entries) {
    return RunCommand("ffprobe -v error -count_frames -show_entries stream=" + entries + " -of csv=p=0 '" + path + "'");
}

inline std::string SpeechLikeSource(double seconds, int sampleRate, int channels) {
    std::ostringstream s;
    s << "aevalsrc=0.35*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*3*t))+0.2*sin(2*PI*710*t)";
    if (channels == 2) s << "|0.3*sin(2*PI*450*t)";
    s << ":s=" << sampleRate << ":d=" << seconds;
    return s.str();
}

// An AMR-NB file at `bitRate`; with `dtx`, the tone stops halfway and the silence is compressed.
// Empty when ffmpeg failed.
inline std::string MakeAmrFile(const std::string& folder, int bitRate, bool dtx) {
    const std::string path = folder + "/clip-" + std::to_string(bitRate) + (dtx ? "-dtx" : "") + ".amr";
    const std::string source = dtx ? "aevalsrc=0.4*sin(2*PI*300*t)*lt(t\\,0.5):s=8000:d=1.5" : SpeechLikeSource(1.3, 8000, 1);
    RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + source + "' -c:a libopencore_amrnb -b:a " +
               std::to_string(bitRate) + (dtx ? " -dtx 1" : "") + " -ar 8000 -ac 1 " + path);
    return RunCommand("test -s " + path + " && echo ok").empty() ? std::string() : path;
}

// An AAC ADTS stream; empty when ffmpeg failed.
inline std::string MakeAdtsFile(const std::string& folder, int sampleRate, int channels, double seconds) {
    const std::string path = folder + "/voice-" + std::to_string(sampleRate) + "-" + std::to_string(channels) + ".aac";
    RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + SpeechLikeSource(seconds, sampleRate, channels) +
               "' -c:a aac -b:a 32k -ar " + std::to_string(sampleRate) + " -ac " + std::to_string(channels) +
               " -f adts " + path);
    return RunCommand("test -s " + path + " && echo ok").empty() ? std::string() : path;
}

// The first channel of `path` as 16-bit PCM at 8 kHz; `decoder` picks ffmpeg's decoder ("" its
// default).
inline std::vector<int16_t> DecodeToPcm(const std::string& path, const std::string& decoder = "") {
    const std::string raw = RunCommand("ffmpeg -hide_banner -loglevel error " +
                                       (decoder.empty() ? std::string() : "-c:a " + decoder + " ") + "-i " + path +
                                       " -af pan='mono|c0=c0' -f s16le -acodec pcm_s16le -ar 8000 -");
    std::vector<int16_t> pcm(raw.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    return pcm;
}

// The end of the last packet ffprobe reads, in ms; -1 when it reads none. (The container's own
// duration is estimated from the bit rate, which silence compression throws off.)
inline int64_t ProbePlayMs(const std::string& path) {
    std::istringstream lines(RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " + path));
    std::string line, last;
    while (std::getline(lines, line)) {
        if (!line.empty()) last = line;
    }
    const size_t comma = last.find(',');
    if (comma == std::string::npos) return -1;
    return std::llround((std::stod(last.substr(0, comma)) + std::stod(last.substr(comma + 1))) * 1000);
}

// The highest normalised cross-correlation of `a` against `b` shifted by up to `maxLag` samples
// either way, over the samples they share.
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int maxLag) {
    double best = -1;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t j = static_cast<int64_t>(i) + lag;
            if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
            ab += double(a[i]) * b[j];
            aa += double(a[i]) * a[i];
            bb += double(b[j]) * b[j];
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace host::testing
