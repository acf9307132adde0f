// EmptyBubbleContent: the content of voice, picture or video and file messages until their own
// bubble kinds exist — an empty element under the bubble's "Container" and no menu, so such a
// message shows its frame, its state icons and its downloads' outcome, and nothing else.
// Host main thread only.
#pragma once

#include "devicewnd/bubble_content.h"

namespace devicewnd {

class EmptyBubbleContent final : public IBubbleContent {
public:
    void SetSize(int32_t cx, int32_t cy) override;
    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
    bool FillMenu(bool, CComPtr<IRDMenu>&) override { return false; }
    bool OnMenuCommand(BubblePoint, const std::wstring&) override { return false; }
    void OnOperateResult(IMVData*, bool) override {}
    void OnProgress(IMVData*, bool) override {}
    void OnDownloadStart() override {}
    bool OnDoubleClick() override { return true; }
    void OnClick() override {}
    void OnStatusChange(int32_t, int32_t) override {}
    void OnErrorIconClick() override {}

private:
    CNEXMsgBubble* m_bubble = nullptr;  // the bubble holds us
};

}  // namespace devicewnd
