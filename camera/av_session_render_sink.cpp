#include "camera/av_session_render_sink.h"

namespace camera {

HRESULT AVSessionRenderSink::OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size,
                                          uint8_t, uint32_t, uint32_t streamValue) {
    if (!image || !size || m_bPaused.load()) return S_FALSE;
    CComPtr<IAVRenderSinkEvents> events;
    bool first = false;
    {
        std::lock_guard hold(m_mutex);
        if (din != m_u64Din || !m_pEvents) return S_FALSE;
        events = m_pEvents;
        first = !std::exchange(m_bFirstFrameSeen, true);
    }
    if (first) events->OnFirstFrame(din);
    events->OnStreamValue(din, streamValue);
    return S_OK;
}

HRESULT AVSessionRenderSink::OnVideoSize(uint64_t, uint32_t, uint8_t* handled, AVVideoSize* size, uint8_t,
                                         uint32_t) {
    if (!handled || !size) return E_INVALIDARG;
    *handled = 1;
    std::lock_guard hold(m_mutex);
    m_size = *size;
    return S_OK;
}

void AVSessionRenderSink::Attach(uint64_t din, IAVRenderSinkEvents* events) {
    std::lock_guard hold(m_mutex);
    m_u64Din = din;
    m_pEvents = events;
    m_bFirstFrameSeen = false;
}

void AVSessionRenderSink::Detach() {
    CComPtr<IAVRenderSinkEvents> events;
    std::lock_guard hold(m_mutex);
    events.Attach(m_pEvents.Detach());
    m_u64Din = 0;
}

AVVideoSize AVSessionRenderSink::NegotiatedSize() const {
    std::lock_guard hold(m_mutex);
    return m_size;
}

}  // namespace camera
