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

CComPtr<IMVData> BubbleContentBase::NewCollectRecord() const {
    RDRect frame{};
    if (m_bubble && m_bubble->GetFrameContainer()) m_bubble->GetFrameContainer()->GetRect(&frame);
    CComPtr<IMVData> record;
    if (FAILED(Util::Data::CreateMVData(&record)) || !record) return nullptr;
    record->SetInt("nCollectPointX", (frame.x + frame.x + frame.cx) / 2);
    record->SetInt("nCollectPointY", (frame.y + frame.y + frame.cy) / 2);
    return record;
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
