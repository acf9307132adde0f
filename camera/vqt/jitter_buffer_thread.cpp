/*
 * Measures the play of one stream without showing a picture. AddVideoBuf queues time stamps at the
 * front; each PlayStep reads the clock, lets StepLocked decide under m_lock, and passes a result
 * code on once the lock is free. StepLocked waits, opens a stall, or has ShowFrameLocked take the
 * oldest frame from the back, which also feeds the rate estimate that paces later frames.
 * StopMeasureLocked closes the open intervals and sets m_bFinished, after which steps do nothing,
 * so the figures are complete only once it has run.
 */
#include "camera/vqt/jitter_buffer_thread.h"

#include <algorithm>

#include "camera/vqt/test_clock.h"
#include "camera/vqt/vqt_log.h"

namespace vqt {
namespace {

constexpr int32_t kNoCode = -1;
constexpr int32_t kResultMaxDuration = 0;
constexpr int32_t kResultNeverPlayed = 109;
constexpr int32_t kResultClockBack = 117;
constexpr uint32_t kStepIntervalMs = 1;

// These bounds keep the interval 1000 / rate between 10 and 200 ms and rule out a division by zero
// in StepLocked.
uint32_t ClampRate(uint32_t rate) { return std::clamp<uint32_t>(rate, 5, 100); }

}  // namespace

CJitterBufferThread::CJitterBufferThread(std::shared_ptr<ProbeEvents> sink) : m_sink(std::move(sink)) {}

void CJitterBufferThread::SetParam(uint32_t jitterBufSize, uint32_t stuckThreshold, uint32_t maxDuration,
                                   uint32_t frameLeapThreshold) {
    std::lock_guard lock(m_lock);
    m_jitterBufSize = static_cast<float>(jitterBufSize);
    m_stuckThreshold = static_cast<float>(stuckThreshold);
    m_maxDuration = maxDuration;
    m_frameLeapThreshold = frameLeapThreshold;
}

void CJitterBufferThread::AddVideoBuf(uint32_t frameKind, uint32_t timestamp) {
    std::lock_guard lock(m_lock);
    if (!m_bReceived) {
        m_bReceived = true;
        m_firstTimestamp = timestamp;
        m_firstRecvTime = GetTickCountms(L"first frame clock");
        VQT_LOG(L"CJitterBufferThread::AddVideoBuf Get The First Frame.");
    } else if (!m_bOtherTimestampSeen) {
        // The slices of the first picture share its time stamp: only the first of them is a frame.
        if (timestamp == m_firstTimestamp) return;
        // From here on repeats are queued as well, and StepLocked counts them as abnormal because
        // their distance is 0.
        m_bOtherTimestampSeen = true;
    }
    m_frames.push_front({frameKind, timestamp});
}

void CJitterBufferThread::StopMeasure() {
    const uint32_t now = GetTickCountms(L"");
    std::lock_guard lock(m_lock);
    StopMeasureLocked(now);
}

void CJitterBufferThread::StopMeasureLocked(uint32_t now) {
    m_bFinished = true;
    // A start of 0 marks an interval that is not open, so a second stop adds nothing.
    if (m_stuckStart != 0) {
        m_stuckDuration += now - m_stuckStart;
        m_stuckStart = 0;
    }
    if (m_playSegmentStart != 0) {
        m_playDuration += now - m_playSegmentStart;
        m_playSegmentStart = 0;
    }
}

void CJitterBufferThread::GetResult(VideoTestResult& result, uint32_t refTime) {
    std::lock_guard lock(m_lock);
    if (m_bReceived && !m_bShown && result.nResult == 0) result.nResult = kResultNeverPlayed;
    if (!m_frames.empty()) {
        const uint32_t newest = m_frames.front().timestamp;
        VQT_LOG(L"CJitterBufferThread::First Timestamp = %d,Last Timestamp =%d", static_cast<int>(m_lastTimestamp),
                static_cast<int>(newest));
        // Before the first show the rest is the span of the queue: stamps 0 to 1920 give 1920. An
        // empty queue leaves the field as the caller set it.
        result.nRestDuration = newest - (m_bShown ? m_lastTimestamp : m_frames.back().timestamp);
    }
    if (m_bReceived) result.nFirstFrameDelay = m_firstRecvTime - refTime;
    result.nPlayDuration = m_playDuration;
    result.nStuckDuration = m_stuckDuration;
    result.nStuckCnt = m_stuckCnt;
    result.nDtsAbnormalCnt = m_dtsAbnormalCnt;
    result.nFrameLeapCnt = m_frameLeapCnt;
    if (m_bShown) result.nFirstPlayDelay = m_playStart - refTime;
}

void CJitterBufferThread::EndMeasure(VideoTestResult& result, uint32_t refTime) {
    StopMeasure();
    GetResult(result, refTime);
}

bool CJitterBufferThread::Stop(uint32_t timeoutMs) {
    AskStop();
    return WaitExited(timeoutMs);
}

bool CJitterBufferThread::Start() { return StartThread(shared_from_this()); }

void CJitterBufferThread::AskStop() {
    StopMeasure();
    AskExit();
}

void CJitterBufferThread::Run() {
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_bFinished) break;
        }
        if (ExitAsked()) break;
        PlayStep();
        Nap(kStepIntervalMs);
    }
}

void CJitterBufferThread::PlayStep() {
    const uint32_t now = GetTickCountms(L"");
    int32_t code;
    {
        std::lock_guard lock(m_lock);
        code = StepLocked(now);
    }
    if (code != kNoCode) m_sink->OnJitterResult(code);
}

int32_t CJitterBufferThread::StepLocked(uint32_t now) {
    if (m_bFinished) return kNoCode;
    if (m_bShown && m_maxDuration != 0 && now - m_playStart >= m_maxDuration) {
        StopMeasureLocked(now);
        return kResultMaxDuration;
    }
    // m_lastShowTime is 0 until the first show, so this can only hold once a frame has been shown.
    if (now < m_lastShowTime) {
        StopMeasureLocked(now);
        return kResultClockBack;
    }
    const uint32_t elapsed = now - m_lastShowTime;
    if (m_frames.empty()) {
        // State 1 covers both the wait for the first frame and a stall already counted, so neither
        // opens a new one.
        if (static_cast<float>(elapsed) <= m_stuckThreshold || m_playState == 1) return kNoCode;
        m_stuckCnt += 1;
        VQT_LOG(L"Stuck Start clock= %d", static_cast<int>(now));
        // The stall is dated back to the last show while the play segment runs on to now, so both
        // include the threshold. With a show at 1, a threshold of 500 and the next frame at 2000,
        // the segment closes at 502 with 501 ms and the stall lasts 1999 ms.
        m_stuckStart = m_lastShowTime;
        m_playState = 1;
        if (m_playSegmentStart != 0) {
            m_playDuration += now - m_playSegmentStart;
            m_playSegmentStart = 0;
        }
        return kNoCode;
    }
    if (!m_bShown) {
        uint32_t rate = m_frameRate;
        const auto count = static_cast<uint32_t>(m_frames.size());
        const auto span = static_cast<int32_t>(m_frames.front().timestamp - m_frames.back().timestamp);
        // Frames span one interval fewer than their count: 50 frames over 1960 ms give 49000 /
        // 1960 = 25 a second, so a 2000 ms buffer needs 50 frames. A single frame or a span that
        // is not positive uses m_frameRate.
        if (count > 1 && span > 0) rate = ClampRate((count * 1000 - 1000) / static_cast<uint32_t>(span));
        const auto needed = static_cast<uint32_t>(m_jitterBufSize / 1000.0f * static_cast<float>(rate));
        if (count < needed) return kNoCode;
        VQT_LOG(L"First fps= %d", static_cast<int>(rate));
        ShowFrameLocked(now);
        return kNoCode;
    }
    const uint32_t t = m_frames.back().timestamp;
    const auto d = static_cast<int32_t>(t - m_lastTimestamp);
    if (d < 1) {
        VQT_LOG(L"LAY_FAILED_DTS_ABNORMAL Last= %d This= %d", static_cast<int>(m_lastTimestamp), static_cast<int>(t));
        m_dtsAbnormalCnt += 1;
    }
    // The cast turns a step back into a huge value, so it counts as a leap too. Both counts grow
    // with each step while the frame waits.
    if (m_frameLeapThreshold != 0 && static_cast<uint32_t>(d) > m_frameLeapThreshold) {
        VQT_LOG(L"PLAY_FAILED_FRAME_LEAP Last= %d This= %d", static_cast<int>(m_lastTimestamp), static_cast<int>(t));
        m_frameLeapCnt += 1;
    }
    // After a stall, or with a jump of 500 or more, the frame is shown without waiting for its
    // interval.
    if (elapsed < 1000 / m_frameRate && d < 500 && m_playState == 2) return kNoCode;
    ShowFrameLocked(now);
    return kNoCode;
}

void CJitterBufferThread::ShowFrameLocked(uint32_t now) {
    const uint32_t t = m_frames.back().timestamp;
    m_frames.pop_back();
    if (m_playState != 2) {
        if (m_stuckStart != 0) {
            m_stuckDuration += now - m_stuckStart;
            m_stuckStart = 0;
            VQT_LOG(L"Stuck Stop clock= %d", static_cast<int>(now));
        }
        m_playState = 2;
        m_playSegmentStart = now;
    }
    if (!m_bShown) {
        m_bShown = true;
        m_playStart = now;
        VQT_LOG(L"CJitterBufferThread::Show First Frame %d", static_cast<int>(now));
    } else {
        UpdateFrameRateLocked(t);
    }
    m_lastTimestamp = t;
    m_lastShowTime = now;
}

void CJitterBufferThread::UpdateFrameRateLocked(uint32_t timestamp) {
    const auto d = static_cast<int32_t>(timestamp - m_lastTimestamp);
    // Five samples are averaged when the next frame is shown, and that frame adds no sample
    // itself: five steps of 10 ms sum to 500, so the rate becomes 100.
    if (m_frameRateSamples >= 5) {
        m_frameRate = ClampRate(m_frameRateSum / m_frameRateSamples);
        m_frameRateSum = 0;
        m_frameRateSamples = 0;
    } else if (d > 0) {
        m_frameRateSum += static_cast<uint32_t>(1000 / d);
        m_frameRateSamples += 1;
    }
}

}  // namespace vqt
