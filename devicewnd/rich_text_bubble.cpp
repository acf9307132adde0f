/*
 * Shows a message's raw text and sizes the bubble to it. Create builds the elements, keeps the
 * text and runs a first layout; SetSize measures the wrapped text and passes the result up to the
 * bubble. The kept copy of the text, not the element, is what saving and collecting use.
 */
#include "devicewnd/rich_text_bubble.h"

#include <vector>

#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/text_file_save.h"
#include "platform/host/collection_recorder.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"

namespace devicewnd {
namespace {

// The text wraps this far inside the content width; a new bubble is laid out at 600 x 500.
constexpr int32_t kWrapInset = 50;
constexpr int32_t kFirstCx = 600;
constexpr int32_t kFirstCy = 500;

std::wstring Load(const wchar_t* name) {
    return MVLoadString(name, plugin::GetPluginModuleName().c_str()).str();
}

}  // namespace

HRESULT CNEXRichTextBubble::Create(IMVData* msg, IRDElement* parent, CNEXMsgBubble* bubble, CComPtr<IRDElement>& root) {
    root.Release();
    if (FAILED(CreateFromTemplate(L"MSGBUBLLE_RICH_TEXT", parent, bubble, m_root)) || !FindChildElement(m_root, L"Text", m_text))
        return E_FAIL;
    root = m_root;
    // A null message still succeeds, but leaves the text empty and the layout undone until SetSize
    // is called.
    if (msg) {
        m_strText = Util::Data::GetMVDataStr(msg, kKeyRawMsg).str();
        m_text->SetText(m_strText.c_str());
        SetSize(kFirstCx, kFirstCy);
    }
    return S_OK;
}

// The height asked for is ignored, since it follows from the wrapping. The width limit must be set
// before Layout and Layout must run before Measure, or the old wrapping would be measured. With cx
// 600 the text wraps at 550, and a short text gives a narrower bubble.
void CNEXRichTextBubble::SetSize(int32_t cx, int32_t) {
    if (!m_text) return;
    m_text->SetAttribute(L"maxwidth", std::to_wstring(cx - kWrapInset).c_str());
    m_text->Layout();
    int32_t width = 0, height = 0;
    m_text->Measure(&width, &height);
    RDRect rect{};
    m_text->GetRect(&rect);
    m_text->SetRect({rect.x, rect.y, width, height});
    m_root->GetRect(&rect);
    m_root->SetRect({rect.x, rect.y, width, height});
    if (m_bubble) m_bubble->UpdateSize(width, height);
}

bool CNEXRichTextBubble::FillMenu(bool, CComPtr<IRDMenu>& menu) {
    if (!CreateRDMenu(menu) || !m_bubble) return false;
    // The null entry becomes the separator. Its cast gives the list a single element type, without
    // which the loop's type could not be deduced.
    for (const wchar_t* name : {L"IDS_NEX_BubbleMenu_Copy", L"IDS_NEX_BubbleMenu_Collection", L"IDS_NEX_BubbleMenu_Saveas",
                                static_cast<const wchar_t*>(nullptr), L"IDS_NEX_BubbleMenu_DelMsgRecord"}) {
        const std::wstring text = name ? Load(name) : std::wstring();
        m_bubble->AddMenuItem(menu, name ? text.c_str() : nullptr, 0, true);
    }
    return true;
}

bool CNEXRichTextBubble::OnMenuCommand(BubblePoint, const std::wstring& item) {
    // Commands are told apart by their displayed text, so these names must be the ones FillMenu
    // loads. Delete matches none of them and returns false, which leaves it to the bubble.
    if (item == Load(L"IDS_NEX_BubbleMenu_Saveas")) {
        SaveTextAs(m_bubble ? m_bubble->GetElement() : nullptr, m_strText);
        return true;
    }
    if (item == Load(L"IDS_NEX_BubbleMenu_Collection")) {
        Collect();
        return true;
    }
    // Copy is offered and counts as handled; nothing is defined for it here.
    return item == Load(L"IDS_NEX_BubbleMenu_Copy");
}

void CNEXRichTextBubble::Collect() {
    CComPtr<IMVData> record = NewCollectRecord();
    if (!record) return;
    record->SetStr("Text", m_strText.c_str());
    // The subscribers are gathered into a local list of references before the first is called, so
    // one that unsubscribes during its call does not disturb the loop.
    std::vector<CComPtr<ICollectionEvents>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"CollectionDataLineTextData");
    for (const CComPtr<ICollectionEvents>& sink : sinks) sink->CollectionDataLineTextData(record);
}

}  // namespace devicewnd
