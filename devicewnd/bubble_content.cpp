#include "devicewnd/bubble_content.h"

#include "devicewnd/device_message.h"
#include "devicewnd/empty_bubble_content.h"
#include "devicewnd/file_bubble.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/pic_bubble.h"
#include "devicewnd/rich_text_bubble.h"

namespace devicewnd {

void BubbleContentBase::SetSize(int32_t cx, int32_t cy) {
    if (m_bubble) m_bubble->UpdateSize(cx, cy);
}

IBubbleContent* CreateBubbleContent(uint32_t msgType) {
    switch (msgType) {
        case kMsgTypeText:
            return new CNEXRichTextBubble;
        case kMsgTypeStruct:
            return new CNEXPicBubble;
        case kMsgTypeFile:
            return new CNEXFileBubble;
        case kMsgTypeAudio:
            return new EmptyBubbleContent;
        default:
            return nullptr;
    }
}

}  // namespace devicewnd
