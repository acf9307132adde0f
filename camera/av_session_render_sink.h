// The session's render sink: the frame interface the AV object draws into for one device. It tells
// its events of the first picture after each attach and of every picture's stream value, answers the
// size negotiation with the coded size (which the session's recorder takes), and drops pictures while
// paused. Attach, the events and the pause come from the main thread; the frames and the size
// question come on the AV object's media thread, which op 4 of the object fences: the sink is
// attached before the object is given it and detached after the object let it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera/av_session_interfaces.h"
#include "platform/com/com_ptr.h"

namespace camera {

class AVSessionRenderSink final : public IAVVideoFrameSink {
public:
    HRESULT OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                         uint32_t source, uint32_t streamValue) override;
    HRESULT OnVideoSize(uint64_t din, uint32_t, uint8_t* handled, AVVideoSize* size, uint8_t rotation,
                        uint32_t) override;
    void* GetCaptureSink() override { return nullptr; }

    // Starts a picture count for `din`: the next picture is a first one again.
    void Attach(uint64_t din, IAVRenderSinkEvents* events);
    void Detach();
    void SetPaused(bool paused) { m_bPaused.store(paused); }
    // The size last answered to the engine.
    AVVideoSize NegotiatedSize() const;

private:
    std::atomic<bool> m_bPaused{false};
    mutable std::mutex m_mutex;
    uint64_t m_u64Din = 0;                // under m_mutex
    CComPtr<IAVRenderSinkEvents> m_pEvents;  // under m_mutex
    bool m_bFirstFrameSeen = false;       // under m_mutex
    AVVideoSize m_size;                   // under m_mutex
};

}  // namespace camera
