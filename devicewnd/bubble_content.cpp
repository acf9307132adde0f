/*
 * Picks the content object for a message type and gives the content kinds their shared plumbing:
 * building an element from a template, passing sizes to the bubble, and making collect records.
 * CreateFromTemplate must run first, since it stores the bubble pointer the other two depend on.
 */
#include "devicewnd/bubble_content.h"

#include "devicewnd/audio_bubble.h"
#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/file_bubble.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/pic_bubble.h"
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

CComPtr<IMVData> BubbleContentBase::NewCollectRecord() const {
    RDRect frame{};
    if (m_bubble && m_bubble->GetFrameContainer()) m_bubble->GetFrameContainer()->GetRect(&frame);
    CComPtr<IMVData> record;
    if (FAILED(Util::Data::CreateMVData(&record)) || !record) return nullptr;
    // Twice the left edge plus the width, halved, is the middle: x 100 and cx 50 give 125. Without
    // a bubble or frame container the zeroed frame gives 0.
    record->SetInt("nCollectPointX", (frame.x + frame.x + frame.cx) / 2);
    record->SetInt("nCollectPointY", (frame.y + frame.y + frame.cy) / 2);
    return record;
}

// The caller must AddRef the result first: a Release at count 0 would wrap the counter and not
// delete the object.
IBubbleContent* CreateBubbleContent(uint32_t msgType) {
    switch (msgType) {
        case kMsgTypeText:
            return new CNEXRichTextBubble;
        case kMsgTypeAudio:
            return new CNEXAudioBubble;
        case kMsgTypeStruct:
            return new CNEXPicBubble;
        case kMsgTypeFile:
            return new CNEXFileBubble;
        default:
            return nullptr;
    }
}

}  // namespace devicewnd
