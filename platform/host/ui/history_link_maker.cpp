/*
 * Turns a link record into one element under the given parent: a plain text line for the fetching
 * type, or a button whose click is passed to the caller's callback. CreateLink refuses a bad
 * record before it builds anything and appends the element last, once its text, size and click
 * sink are in place.
 */
#include "platform/host/ui/history_link_maker.h"

#include "platform/base/log.h"
#include "platform/host/ui/element.h"

namespace ui {
namespace {

constexpr char kTag[] = "UI";
constexpr uint32_t kBtnFetching = 1;
constexpr uint32_t kBtnMore = 2;
constexpr int32_t kLinkHeight = 24;

// Calls the link's callback on its click; the link element holds it.
class LinkClickSink final : public com::HostObject<IElementEventSink> {
public:
    explicit LinkClickSink(IMoreMsgBtnClickedCallBack* callback) : m_callback(callback) {}
    HRESULT OnEvent(uint32_t eventId, IRDElement*, IMVData*) override {
        // The temporary pointer holds a second reference during the call, so the callback object
        // stays alive even if its handler drops the link and this sink with it.
        return eventId == 4099 && m_callback ? CComPtr<IMoreMsgBtnClickedCallBack>(m_callback)->OnMoreMsgBtnClicked()
                                             : S_FALSE;
    }
    HRESULT OnNamedEvent(const wchar_t*, IRDElement*, IMVData*) override { return S_FALSE; }

private:
    CComPtr<IMoreMsgBtnClickedCallBack> m_callback;
};

}  // namespace

HRESULT HistoryLinkMaker::CreateLink(IRDElement* parent, IMVData* record) {
    Element* under = Element::From(parent);
    if (!under || !record) return E_INVALIDARG;
    // 0 is neither accepted type, so a value the read leaves unset is refused below.
    uint32_t type = 0;
    record->GetDWord("nBtnType", &type);
    if (type != kBtnFetching && type != kBtnMore) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "history link of button type %u: not made", type);
        return E_INVALIDARG;
    }
    // The width is read once, here. A parent 300 wide gives a link of {0, 0, 300, 24}, and nothing
    // here adjusts it later.
    const int32_t width = under->Rect().cx;
    CComPtr<Element> link(Element::Create(type == kBtnMore ? Kind::kButton : Kind::kText));
    link->SetName(L"HistoryLink");
    link->SetText(type == kBtnMore ? Util::Data::GetMVDataStr(record, "strMoreMsgBtnLinkText").c_str() : L"...");
    link->SetAttribute(L"style", L"LinkStatic");
    link->SetRect({0, 0, width, kLinkHeight});
    if (type == kBtnMore) {
        CComPtr<IMoreMsgBtnClickedCallBack> callback;
        record->GetInterface("pMoreMsgBtnClickedCallBack", IID_OF(IMoreMsgBtnClickedCallBack), callback.ppv());
        if (!callback) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "history link without a callback: clicks do nothing");
        CComPtr<IElementEventSink> sink(new LinkClickSink(callback));
        link->Subscribe(4099, sink);
    }
    return under->AppendChild(link->AsElement());
}

}  // namespace ui
