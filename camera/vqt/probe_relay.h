// The relay between one attempt's probes and VideoQualityTest: the probes' ProbeEvents. Every call
// posts to the main thread through the test's weak reference with the attempt's number, except the
// frames, which go on to the jitter buffer under the relay's lock; SetJitterBuffer takes that lock,
// so a removal returns only when no frame is being handed over. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "camera/vqt/probes.h"
#include "plugin/weak_ref.h"

namespace vqt {

class VideoQualityTest;

class ProbeRelay final : public ProbeEvents {
public:
    ProbeRelay(plugin::WeakPtr<VideoQualityTest> owner, uint32_t attempt) : m_owner(std::move(owner)), m_attempt(attempt) {}

    void SetJitterBuffer(std::shared_ptr<JitterBufferProbe> jitter);
    // Likewise for the HTTP-FLV buffer and the download's data.
    void SetFlvBuffer(std::shared_ptr<HttpFlvBufferProbe> buffer);

    void AddVideoBuf(uint32_t frameKind, uint32_t timestamp) override;
    void AddAudioBuf(const uint8_t* data, uint32_t length) override;
    void OnStreamRecvEnd(const PullFigures& figures) override;
    void OnJitterResult(int32_t code) override;
    void OnHttpFirstData() override;
    void OnHttpEnd(int32_t code, uint32_t httpStatus) override;
    void OnHttpFigures(const HttpFigures& figures) override;
    void OnHttpData(const uint8_t* data, uint32_t length) override;
    void OnCloseWnd() override;
    void OnRecvJsCallback(IMVData* record) override;

private:
    const plugin::WeakPtr<VideoQualityTest> m_owner;
    const uint32_t m_attempt;
    std::atomic<bool> m_bVideoSeen{false};
    std::mutex m_jitterLock;
    std::shared_ptr<JitterBufferProbe> m_jitter;
    std::mutex m_flvLock;
    std::shared_ptr<HttpFlvBufferProbe> m_flvBuffer;
};

}  // namespace vqt
