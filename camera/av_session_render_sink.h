// The render sinks: the video renderer plus the frame interface the AV object draws into. They tell
// their events of the first picture after each attach (and, for the session, of every picture's
// stream value), hand the next frame to a pending snapshot, answer the size negotiation (keeping
// the offered size, which the session's recorder takes) and stop drawing while paused. Attach, the
// events, the snapshot and the pause come from the main thread; frames and the size question on the
// AV object's media thread, which op 4 of the object fences.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera/av_render.h"
#include "camera/av_session_interfaces.h"
#include "camera/capture_render.h"
#include "camera/render_sink_kind.h"
#include "platform/com/com_ptr.h"

namespace camera {

template <RenderSinkKind kKind>
class AVRenderSink final : public CNEXAVRender, public IAVVideoFrameSink {
public:
    using Capture = CaptureRenderOf<kKind>;
    ~AVRenderSink() override;

    HRESULT OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                         uint32_t source, uint32_t streamValue) override;
    HRESULT OnVideoSize(uint64_t din, uint32_t, uint8_t* handled, AVVideoSize* size, uint8_t rotation,
                        uint32_t) override;
    // The pending snapshot, or null.
    void* GetCaptureSink() override;

    HRESULT Attach(uint64_t din, IRDElement* element, BOOL reset) override;
    HRESULT Detach(uint64_t din) override;
    HRESULT DetachElement(IRDElement* element) override;
    HRESULT DetachAll() override;

    // The events the frames are told to (null: none).
    void SetEvents(IAVRenderSinkEvents* events);
    // The snapshot that takes the next frame (a reference is kept until it took one or is replaced).
    void SetCaptureHandler(Capture* capture);
    void SetPaused(bool paused) { m_bPaused.store(paused); }
    // The size last offered by the engine.
    AVVideoSize NegotiatedSize() const;

private:
    void ForgetFirstFrame();

    std::atomic<bool> m_bPaused{false};
    mutable std::mutex m_mutex;
    CComPtr<IAVRenderSinkEvents> m_pEvents;  // under m_mutex
    bool m_bFirstFrameSeen = false;          // under m_mutex
    Capture* m_pCapture = nullptr;           // under m_mutex; referenced
    AVVideoSize m_size;                      // under m_mutex
};

using AVSessionRenderSink = AVRenderSink<RenderSinkKind::kSession>;

}  // namespace camera
