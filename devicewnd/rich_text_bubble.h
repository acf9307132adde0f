// CNEXRichTextBubble: the content of text messages — NEX_RawMsg in a text element that wraps 50
// pixels inside the width the bubble gives it, with a menu to copy, collect or save the text, or to
// delete the message (the bubble carries out the delete). Host main thread only.
#pragma once

#include <string>

#include "devicewnd/bubble_content.h"

namespace devicewnd {

class CNEXRichTextBubble final : public BubbleContentBase {
public:
    void SetSize(int32_t cx, int32_t cy) override;
    HRESULT Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) override;
    bool FillMenu(bool fromButton, CComPtr<IRDMenu>& menu) override;
    bool OnMenuCommand(BubblePoint point, const std::wstring& item) override;

private:
    // Hands the text to the host's collection at the centre of the bubble's frame container.
    void Collect();

    CComPtr<IRDElement> m_root, m_text;
    std::wstring m_strText;
};

}  // namespace devicewnd
