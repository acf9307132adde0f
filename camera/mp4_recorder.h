// Mp4Recorder: records a stream's coded frames into an MP4 file through the muxer module
// "bin\Vantro.dll" of the plug-in. Frames are copied once at their push and written in batches by
// a worker thread; the file carries the start time in its name while it is written and the start
// and end times once it is closed.
// Threads: Open, StartThread and Close come from one thread (the session's main loop); the pushes
// from the AV engine's threads, each queue under its own lock (video before audio when both are
// held). The worker owns the muxer and holds its own share of the state, so a worker that outlives
// the bounded stop wait never runs on a freed recorder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/host/mv_string.h"

namespace vantro {
struct IMp4Muxer;
}

namespace camera {

class Mp4Recorder {
public:
    static constexpr uint32_t kStopWaitMs = 5000;
    static constexpr uint32_t kNoAudioType = 0xFFFFFFFF;

    Mp4Recorder();
    // Stops the worker (bounded wait) and frees what is still queued.
    ~Mp4Recorder();
    Mp4Recorder(const Mp4Recorder&) = delete;
    Mp4Recorder& operator=(const Mp4Recorder&) = delete;

    // Creates the folder when missing and names the working file after the start time (host time
    // in seconds). Always S_OK.
    HRESULT Open(const wchar_t* folder, uint64_t startTime, uint32_t width, uint32_t height);
    // False when the worker runs already.
    bool StartThread();
    // The frame starts the recording when its key and stream words are both 0; frames before the
    // first such frame are dropped. The third and last words are not used.
    void PushVideo(const uint8_t* data, uint32_t len, uint32_t stored, uint32_t key, uint32_t stream,
                   uint32_t);
    // Queues the payload and keeps its type, which the worker gives the muxer at its next flush.
    void PushAudio(const uint8_t* data, uint16_t len, uint32_t type);
    // Ends the recording and gives the closed file's name, "<start>-<end>.mp4" in the folder; empty
    // (with a log line) when nothing was recorded or no file with that name is there.
    CMVStringW Close(uint64_t endTime);

    // "yyyyMMdd_HHmmss" of a host time.
    static std::wstring TimeName(uint64_t time);

private:
    struct State;
    static void Run(std::shared_ptr<State> state);
    static void Flush(State& state, vantro::IMp4Muxer* muxer);
    void StopThread();

    std::shared_ptr<State> m_state;
    std::wstring m_strFolder;
    uint64_t m_u64StartTime = 0;
    bool m_bStarted = false;
};

}  // namespace camera
