/*
 * Puts one zero-sized element under the given parent as a message's whole content; without a
 * parent it returns E_FAIL and leaves root empty.
 */
#include "devicewnd/empty_bubble_content.h"

#include "devicewnd/element_helpers.h"

namespace devicewnd {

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
