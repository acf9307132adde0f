#include "devicewnd/bubble_content.h"

#include "devicewnd/audio_bubble.h"
#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/empty_bubble_content.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/rich_text_bubble.h"

namespace devicewnd {

void BubbleContentBase::SetSize(int32_t cx, int32_t cy) {
    if (m_bubble) m_bubble->UpdateSize(cx, cy);
}

HRESULT BubbleContentBase::CreateFromTemplate(const wchar_t* id, IRDElement* parent, CNEXMsgBubble* bubble,
                                              CComPtr<IRDElement>& element) {
    m_bubble = bubble;
    CMVStringW path;
    MakeXtmlPath(path);
    const std::wstring full = path.str() + L"NEXMsgBubble.xml|" + id;
    return CreateElementFromXtml(full.c_str(), element, parent);
}

IBubbleContent* CreateBubbleContent(uint32_t msgType) {
    switch (msgType) {
        case kMsgTypeText:
            return new CNEXRichTextBubble;
        case kMsgTypeAudio:
            return new CNEXAudioBubble;
        case kMsgTypeStruct:
        case kMsgTypeFile:
            return new EmptyBubbleContent;
        default:
            return nullptr;
    }
}

}  // namespace devicewnd
