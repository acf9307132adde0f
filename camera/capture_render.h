// CaptureRender: takes the next decoded frame of a stream as a snapshot. Its first frame is copied
// and handed to the host's logic loop, where it becomes a BMP file named after the local time; the
// path then comes back to the owner on the main loop, with 0 when the file was written and 1 when
// not. Frames come on the engine's threads; construction, `Abandon` and the result run on the main
// loop. Reference counted (created with one reference, for its owner).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "camera/render_sink_kind.h"
#include "platform/host/host_av_interfaces.h"
#include "platform/host/mv_string.h"
#include "plugin/weak_ref.h"

namespace camera {

// Where a snapshot's result goes (main loop).
struct ICaptureCompletion {
    virtual void OnCaptureDone(uint32_t result, const CMVStringW& path) = 0;

protected:
    ~ICaptureCompletion() = default;
};

template <RenderSinkKind kKind>
class CaptureRenderOf final : public IAVVideoFrameSink {
public:
    CaptureRenderOf(ICaptureCompletion* owner, const wchar_t* folder);

    ULONG AddRef() { return ++m_nRef; }
    ULONG Release();

    HRESULT OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                         uint32_t source, uint32_t streamValue) override;
    HRESULT OnVideoSize(uint64_t, uint32_t, uint8_t* handled, AVVideoSize*, uint8_t, uint32_t) override;
    void* GetCaptureSink() override { return nullptr; }

    // The owner goes: a result still on its way reaches nobody.
    void Abandon() { m_pOwner = nullptr; }
    bool Taken() const { return m_bTaken.load(); }

private:
    ~CaptureRenderOf() = default;
    // Logic loop.
    void Write(std::shared_ptr<const std::vector<uint8_t>> pixels, uint64_t din, AVVideoSize size, uint8_t rotation,
               uint32_t source);
    // Main loop.
    void Report(uint32_t result, CMVStringW path);

    std::atomic<ULONG> m_nRef{1};
    ICaptureCompletion* m_pOwner;  // main loop; not referenced
    const CMVStringW m_strFolder;
    std::atomic<bool> m_bTaken{false};
    plugin::WeakRefOwner<CaptureRenderOf> m_weak{this};
};

using CaptureRender = CaptureRenderOf<RenderSinkKind::kSession>;

}  // namespace camera
