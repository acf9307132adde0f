/*
 * Turns one decoded frame into a BMP file in three steps. OnVideoFrame claims the frame and copies
 * its pixels on the calling thread, Write builds and stores the file on the logic loop, and Report
 * tells the owner on the main loop. The later steps are posted through the weak reference, and the
 * kPublic kind then frees itself for another frame.
 */
#include "camera/capture_render.h"

#include "camera/snapshot_file.h"
#include "plugin/member_task.h"
#include "plugin/plugin_log.h"

namespace camera {
namespace {
constexpr uint32_t kLevel = 2;
constexpr wchar_t kTag[] = L"CaptureRender";
}  // namespace

template <RenderSinkKind kKind>
CaptureRenderOf<kKind>::CaptureRenderOf(ICaptureCompletion* owner, const wchar_t* folder)
    : m_pOwner(owner), m_strFolder(folder ? folder : L"") {}

template <RenderSinkKind kKind>
ULONG CaptureRenderOf<kKind>::Release() {
    // The count is kept in a local because m_nRef no longer exists after the delete.
    const ULONG left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

template <RenderSinkKind kKind>
HRESULT CaptureRenderOf<kKind>::OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size,
                                             uint8_t rotation, uint32_t source, uint32_t) {
    // The exchange comes last, so a call without image or size does not use up the capture; of
    // several frames arriving together it lets one through.
    if (!image || !size || m_bTaken.exchange(true)) return S_FALSE;
    if constexpr (kKind == RenderSinkKind::kPublic) NEX_LOG(kLevel, kTag, L"%ls", L"DoRender Get a bufImage!!!");
    // Write runs later on another loop and needs bytes of its own, not a pointer into the engine's
    // image.
    auto pixels = std::make_shared<const std::vector<uint8_t>>(image->GetBuffer(), image->GetBuffer() + image->GetSize());
    plugin::PostToLogicLoop(m_weak, &CaptureRenderOf::Write, 0, std::move(pixels), din, *size, rotation, source);
    return S_OK;
}

template <RenderSinkKind kKind>
HRESULT CaptureRenderOf<kKind>::OnVideoSize(uint64_t, uint32_t, uint8_t* handled, AVVideoSize*, uint8_t, uint32_t) {
    if (handled) *handled = 1;
    return S_OK;
}

template <RenderSinkKind kKind>
void CaptureRenderOf<kKind>::Write(std::shared_ptr<const std::vector<uint8_t>> pixels, uint64_t din, AVVideoSize size,
                                   uint8_t rotation, uint32_t source) {
    const std::vector<uint8_t> bmp =
        BuildSnapshotBmp(din, pixels->data(), pixels->size(), size.dwWidth, size.dwHeight, rotation, source);
    const std::wstring path = SnapshotPath(m_strFolder.c_str(), CMVTime::GetTickCount());
    // An empty bitmap skips the write and gives result 1; the path is reported in either case.
    const bool written = !bmp.empty() && WriteSnapshot(path, bmp);
    plugin::PostToMainLoop(m_weak, &CaptureRenderOf::Report, 0, written ? 0u : 1u, CMVStringW(path.c_str()));
}

template <RenderSinkKind kKind>
void CaptureRenderOf<kKind>::Report(uint32_t result, CMVStringW path) {
    if constexpr (kKind == RenderSinkKind::kPublic) {
        NEX_LOG(kLevel, kTag, L"%ls", L"PostCapture");
        m_bTaken.store(false);
    }
    if (m_pOwner) m_pOwner->OnCaptureDone(result, path);
}

template class CaptureRenderOf<RenderSinkKind::kSession>;

}  // namespace camera
