// The play measurement of a native pull test: keeps the kind and time stamp of each frame the
// probes deliver, fills a jitter buffer of the given length, then takes one frame at a time at the
// stream's frame rate and counts what a viewer would have seen (first frame and play delays,
// stalls, time stamps that go back or leap, what is still buffered at the end).
//
// Threading: AddVideoBuf runs on the probe threads; the play steps on the jitter thread (every
// millisecond of real time) or, in tests, on the caller after moving the manual clock; StopMeasure,
// GetResult and Stop on the main thread. One lock guards the frames and the figures; the result
// sink is called with it released.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "camera/vqt/probe_thread.h"
#include "camera/vqt/probes.h"

namespace vqt {

class CJitterBufferThread final : public JitterBufferProbe,
                                  public ProbeThread,
                                  public std::enable_shared_from_this<CJitterBufferThread> {
public:
    explicit CJitterBufferThread(std::shared_ptr<ProbeEvents> sink);

    void SetParam(uint32_t jitterBufSize, uint32_t stuckThreshold, uint32_t maxDuration, uint32_t frameLeapThreshold);
    void AddVideoBuf(uint32_t frameKind, uint32_t timestamp) override;
    void AddAudioBuf(const uint8_t*, uint32_t) override {}
    // Ends the measurement; may be called more than once.
    void StopMeasure();
    void GetResult(VideoTestResult& result, uint32_t refTime);
    // StopMeasure, then ends the thread, waiting at most `timeoutMs`.
    bool Stop(uint32_t timeoutMs);
    // One play step at the clock's present reading.
    void PlayStep();

    bool Start() override;
    void AskStop() override;
    bool WaitStopped(uint32_t ms) override { return WaitExited(ms); }
    bool IsRunning() override { return IsThreadRunning(); }
    void EndMeasure(VideoTestResult& result, uint32_t refTime) override;

private:
    struct Frame {
        uint32_t kind;
        uint32_t timestamp;
    };

    void Run() override;
    // Returns the code for the sink, or -1 for none.
    int32_t StepLocked(uint32_t now);
    void ShowFrameLocked(uint32_t now);
    void UpdateFrameRateLocked(uint32_t timestamp);
    void StopMeasureLocked(uint32_t now);

    const std::shared_ptr<ProbeEvents> m_sink;
    std::mutex m_lock;
    std::deque<Frame> m_frames;  // newest at the front, oldest at the back
    uint32_t m_frameRate = 20;
    uint32_t m_frameRateSum = 0;
    uint32_t m_frameRateSamples = 0;
    bool m_bShown = false;
    bool m_bReceived = false;
    uint32_t m_lastTimestamp = 0;
    uint32_t m_lastShowTime = 0;
    uint32_t m_playState = 1;
    float m_stuckThreshold = 500.0f;
    float m_jitterBufSize = 500.0f;
    uint32_t m_stuckCnt = 0;
    uint32_t m_stuckDuration = 0;
    uint32_t m_stuckStart = 0;
    uint32_t m_playStart = 0;
    uint32_t m_firstRecvTime = 0;
    uint32_t m_playDuration = 0;
    uint32_t m_playSegmentStart = 0;
    uint32_t m_dtsAbnormalCnt = 0;
    uint32_t m_frameLeapCnt = 0;
    uint32_t m_frameLeapThreshold = 0;
    uint32_t m_maxDuration = 0;
    bool m_bFinished = false;
    uint32_t m_firstTimestamp = 0;
    bool m_bOtherTimestampSeen = false;
};

}  // namespace vqt
