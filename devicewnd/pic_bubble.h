// CNEXPicBubble: the content of structured messages, a picture or a video a device sent — title,
// recommendation line, the cover or the picture, a download bar with cancel and retry while the
// media is missing, and buttons and a menu to open, copy, save, collect and upload it once it is on
// disk. Opening follows the media open policy: what may not be opened is shown in its folder.
// Host main thread only.
#pragma once

#include <string>

#include "devicewnd/bubble_content.h"
#include "devicewnd/element_event_router.h"

namespace devicewnd {

class CNEXPicBubble final : public BubbleContentBase {
public:
    CNEXPicBubble() : m_router(this) {}
    // The content takes the size (230 wide, its height by the recommendation line) and the bubble
    // follows it.
    void SetSize(int32_t cx, int32_t cy) override;
    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
    bool FillMenu(bool fromButton, CComPtr<IRDMenu>& menu) override;
    bool OnMenuCommand(BubblePoint point, const std::wstring& item) override;
    void OnOperateResult(IMVData* result, bool isCover) override;
    void OnProgress(IMVData* progress, bool isCover) override;
    bool OnDoubleClick() override;

private:
    void FindParts();
    void RegisterClick(IRDElement* button, void (CNEXPicBubble::*action)());
    void ShowOperate(bool mediaExists);
    void ShowImage();
    void ShowPlayButton();
    bool MediaExists() const;
    void Open();
    void Copy();
    void OpenFolder();
    void More();
    void Cancel();
    void Retry();
    void Collect();

    ElementEventRouter m_router;
    CComPtr<IRDElement> m_root, m_title, m_image, m_recommend, m_open, m_copy, m_openPath, m_more, m_progressFrame,
        m_operateFrame, m_cancel, m_retry, m_play;
    CComPtr<IRDProgressBar> m_progress;
    std::wstring m_strMediaPath, m_strCoverPath;
    int32_t m_nDatatype = 0;
};

}  // namespace devicewnd
