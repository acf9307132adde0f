#include "devicewnd/empty_bubble_content.h"

#include "devicewnd/element_helpers.h"
#include "devicewnd/msg_bubble.h"

namespace devicewnd {

void EmptyBubbleContent::SetSize(int32_t cx, int32_t cy) {
    if (m_bubble) m_bubble->UpdateSize(cx, cy);
}

HRESULT EmptyBubbleContent::Create(IMVData*, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) {
    m_bubble = bubble;
    root.Release();
    if (!parent || !CreateRDElement(root)) return E_FAIL;
    root->SetName(L"EmptyContent");
    root->SetRect({0, 0, 0, 0});
    parent->AppendChild(root);
    SetSize(0, 0);
    return S_OK;
}

}  // namespace devicewnd
