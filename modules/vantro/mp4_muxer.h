// Mp4Muxer: the module's muxer over libavformat. The header goes out at the first video key frame
// carrying both parameter sets (their sequence set gives the size and the frame rate), with an AMR-NB
// track when that format came before; AMR-NB needs the 3GP profile. The file is fragmented, one
// fragment per key frame, each flushed, so a file cut off by a killed process reads up to its last
// whole fragment. Samples carry no time: video goes at the sequence set's rate, audio 20 ms per
// AMR frame. One thread makes every call (checked in debug builds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "modules/vantro/h264_parameter_sets.h"
#include "modules/vantro/mp4_muxer_interface.h"

struct AVFormatContext;
struct AVStream;

namespace vantro {

class Mp4Muxer final : public IMp4Muxer {
public:
    Mp4Muxer() = default;
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    bool Open(const wchar_t* path, uint32_t width, uint32_t height) override;
    bool Close() override;
    bool SetAudioFormat(uint32_t type) override;
    bool WriteSample(const uint8_t* data, uint32_t size, uint32_t isVideo, uint8_t key) override;

private:
    void CheckThread();
    bool WriteHeader(const uint8_t* data, uint32_t size);
    bool WriteVideo(const uint8_t* data, uint32_t size, bool key);
    bool WriteAudio(const uint8_t* data, uint32_t size);
    bool WritePacket(AVStream* stream, const uint8_t* data, size_t size, int64_t pts, int64_t duration,
                     bool key);
    void Release();

    std::thread::id m_caller;
    std::string m_strPath;
    std::optional<uint32_t> m_audioType;
    AVFormatContext* m_pFormat = nullptr;
    AVStream* m_pVideo = nullptr;
    AVStream* m_pAudio = nullptr;
    bool m_bHeader = false;
    bool m_bBroken = false;  // the header failed: nothing more is written
    int m_frameNum = 1;  // seconds per video frame, from the sequence set
    int m_frameDen = 25;
    int64_t m_videoFrames = 0;
    int64_t m_audioSamples = 0;
    uint64_t m_droppedAudio = 0;
};

}  // namespace vantro
