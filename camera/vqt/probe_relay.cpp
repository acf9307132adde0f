/*
 * Carries probe events to the test on two paths. Results and ends are posted to the main loop with
 * the attempt number, while frames and download data go straight to the buffers on the calling
 * thread. Each buffer has its own lock and may be absent, in which case its data is dropped.
 */
#include "camera/vqt/probe_relay.h"

#include "camera/vqt/video_quality_test_object.h"
#include "camera/vqt/vqt_log.h"
#include "plugin/member_task.h"

namespace vqt {

void ProbeRelay::SetJitterBuffer(std::shared_ptr<JitterBufferProbe> jitter) {
    std::lock_guard lock(m_jitterLock);
    m_jitter = std::move(jitter);
}

void ProbeRelay::SetFlvBuffer(std::shared_ptr<HttpFlvBufferProbe> buffer) {
    std::lock_guard lock(m_flvLock);
    m_flvBuffer = std::move(buffer);
}

void ProbeRelay::AddVideoBuf(uint32_t frameKind, uint32_t timestamp) {
    // The exchange lets exactly one call see false, even with several threads, so OnNotKeyFrame is
    // posted at most once per relay.
    const bool first = !m_bVideoSeen.exchange(true);
    {
        // Handed on before the stop is asked for: the main loop may take the buffer away at once.
        std::lock_guard lock(m_jitterLock);
        if (m_jitter) m_jitter->AddVideoBuf(frameKind, timestamp);
    }
    if (first && frameKind != 0) {
        VQT_LOG(L"AddVideoBuf, Not I !!~");
        plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnNotKeyFrame, 0, m_attempt);
    }
}

void ProbeRelay::AddAudioBuf(const uint8_t* data, uint32_t length) {
    std::lock_guard lock(m_jitterLock);
    if (m_jitter) m_jitter->AddAudioBuf(data, length);
}

void ProbeRelay::OnStreamRecvEnd(const PullFigures& figures) {
    plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnStreamRecvEnd, 0, m_attempt, figures);
}

void ProbeRelay::OnJitterResult(int32_t code) {
    plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnJitterResult, 0, m_attempt, code);
}

void ProbeRelay::OnHttpFirstData() { plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnHttpFirstData, 0, m_attempt); }

void ProbeRelay::OnHttpEnd(int32_t code, uint32_t httpStatus) {
    plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnHttpEnd, 0, m_attempt, code, httpStatus);
}

void ProbeRelay::OnHttpFigures(const HttpFigures& figures) {
    plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnHttpFigures, 0, m_attempt, figures);
}

void ProbeRelay::OnHttpData(const uint8_t* data, uint32_t length) {
    // Held for the whole append, so SetFlvBuffer cannot swap the buffer halfway through it.
    std::lock_guard lock(m_flvLock);
    if (m_flvBuffer) m_flvBuffer->AppendData(data, length);
}

void ProbeRelay::OnCloseWnd() { plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnCloseWnd, 0, m_attempt); }

void ProbeRelay::OnRecvJsCallback(IMVData* record) {
    // CComPtr takes a reference of its own, so the record stays alive until the posted task is
    // done with it.
    plugin::PostToMainLoop(m_owner, &VideoQualityTest::OnRecvJsCallback, 0, m_attempt, CComPtr<IMVData>(record));
}

}  // namespace vqt
