#include "devicewnd/bubble_content.h"

#include "devicewnd/device_message.h"
#include "devicewnd/empty_bubble_content.h"
#include "devicewnd/rich_text_bubble.h"

namespace devicewnd {

IBubbleContent* CreateBubbleContent(uint32_t msgType) {
    switch (msgType) {
        case kMsgTypeText:
            return new CNEXRichTextBubble;
        case kMsgTypeAudio:
        case kMsgTypeStruct:
        case kMsgTypeFile:
            return new EmptyBubbleContent;
        default:
            return nullptr;
    }
}

}  // namespace devicewnd
