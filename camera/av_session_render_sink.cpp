/*
 * Takes each picture from the media thread, reads and updates the shared state under the mutex,
 * and calls the events, the snapshot and the base renderer once the lock is released. The main
 * thread changes the same state through the attach, detach and setter methods, so the two threads
 * meet only at the mutex and the atomic pause flag. Each attach or detach re-arms the
 * first-picture event.
 */
#include "camera/av_session_render_sink.h"

#include "plugin/plugin_log.h"

namespace camera {

template <RenderSinkKind kKind>
AVRenderSink<kKind>::~AVRenderSink() {
    // The pending snapshot is a raw pointer with a counted reference, so it has to be dropped by
    // hand.
    SetCaptureHandler(nullptr);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::OnVideoFrame(uint64_t din, uint32_t word, const CBIBuffer* image,
                                          const AVVideoSize* size, uint8_t rotation, uint32_t source,
                                          uint32_t streamValue) {
    if (!image || !size) return E_INVALIDARG;
    CComPtr<IAVRenderSinkEvents> events;
    bool first = false;
    Capture* capture = nullptr;
    {
        // The local copy of the events keeps them referenced if SetEvents replaces them during the
        // calls below. Without events the flag stays unset, so a picture nobody heard of does not
        // use up the first one.
        std::lock_guard hold(m_mutex);
        events = m_pEvents;
        if (events) first = !std::exchange(m_bFirstFrameSeen, true);
        capture = std::exchange(m_pCapture, nullptr);
    }
    if (first) {
        NEX_LOG(2, L"CNEXAVRender", L"bufImage size = %d  sizeImage cx=%d cy=%d", static_cast<int>(image->GetSize()),
                static_cast<int>(size->dwWidth), static_cast<int>(size->dwHeight));
        events->OnFirstFrame(din);
    }
    if (events && kKind == RenderSinkKind::kSession) events->OnStreamValue(din, streamValue);
    // The exchange moved the member's reference here, hence the Release. This runs before the
    // pause check, so a paused sink still serves a snapshot.
    if (capture) {
        capture->OnVideoFrame(din, word, image, size, rotation, source, streamValue);
        capture->Release();
    }
    if (m_bPaused.load()) return S_OK;
    return TakeFrame(din, image, size, rotation, source);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::OnVideoSize(uint64_t din, uint32_t, uint8_t* handled, AVVideoSize* size,
                                         uint8_t rotation, uint32_t) {
    if (handled) *handled = 1;
    if (size) {
        std::lock_guard hold(m_mutex);
        m_size = *size;
    }
    return NegotiateSize(din, size, rotation);
}

template <RenderSinkKind kKind>
void* AVRenderSink<kKind>::GetCaptureSink() {
    std::lock_guard hold(m_mutex);
    return static_cast<IAVVideoFrameSink*>(m_pCapture);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::Attach(uint64_t din, IRDElement* element, BOOL reset) {
    // Cleared before the base attaches, so a picture arriving during the attach already counts as
    // the first.
    ForgetFirstFrame();
    if constexpr (kKind == RenderSinkKind::kSession) m_bPaused.store(false);
    return CNEXAVRender::Attach(din, element, reset);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::Detach(uint64_t din) {
    ForgetFirstFrame();
    return CNEXAVRender::Detach(din);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::DetachElement(IRDElement* element) {
    ForgetFirstFrame();
    return CNEXAVRender::DetachElement(element);
}

template <RenderSinkKind kKind>
HRESULT AVRenderSink<kKind>::DetachAll() {
    ForgetFirstFrame();
    return CNEXAVRender::DetachAll();
}

template <RenderSinkKind kKind>
void AVRenderSink<kKind>::SetEvents(IAVRenderSinkEvents* events) {
    // Declared before the lock and so destroyed after it: the old events' final Release runs with
    // the mutex free.
    CComPtr<IAVRenderSinkEvents> old;
    std::lock_guard hold(m_mutex);
    old.Attach(m_pEvents.Detach());
    m_pEvents = events;
}

template <RenderSinkKind kKind>
void AVRenderSink<kKind>::SetCaptureHandler(Capture* capture) {
    if (capture) capture->AddRef();
    Capture* old = nullptr;
    {
        std::lock_guard hold(m_mutex);
        old = std::exchange(m_pCapture, capture);
    }
    if (old) old->Release();
}

template <RenderSinkKind kKind>
AVVideoSize AVRenderSink<kKind>::NegotiatedSize() const {
    std::lock_guard hold(m_mutex);
    return m_size;
}

template <RenderSinkKind kKind>
void AVRenderSink<kKind>::ForgetFirstFrame() {
    std::lock_guard hold(m_mutex);
    m_bFirstFrameSeen = false;
}

// The member bodies are visible only in this source, so another kind needs its own instantiation
// line here.
template class AVRenderSink<RenderSinkKind::kSession>;

}  // namespace camera
