/*
 * Builds a tip line from its template, writes a formatted time into it and fits it to the parent's
 * width, at creation and again at each resize event. The object holds a reference to itself from a
 * successful Create until Destroy, so it needs no other owner while its element exists. An
 * explicit Destroy and the element's own release both end in the same clean-up, which runs once
 * per element.
 */
#include "devicewnd/msg_tip_bubble.h"

#include <cwchar>
#include <utility>

#include "devicewnd/element_helpers.h"
#include "platform/host/mv_time.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr uint32_t kEventResized = 1101;
// The text keeps this much of the line's width free.
constexpr int32_t kTextInset = 50;

int32_t IntOf(IMVData* record, const char* key) {
    int32_t value = 0;
    if (record) record->GetInt(key, &value);
    return value;
}

}  // namespace

CNEXTipBubble::CNEXTipBubble() { m_releaseSink->Bind<0>(&CNEXTipBubble::OnElementReleased); }

CNEXTipBubble::~CNEXTipBubble() = default;

// The count starts at 0, so a holder must call AddRef before its first Release.
void CNEXTipBubble::Release() {
    if (--m_nRef == 0) delete this;
}

HRESULT CNEXTipBubble::Create(IRDElement* parent, IMVData* record) {
    plugin::CheckOnMainThread("UI", "CNEXTipBubble::Create");
    CMVStringW path;
    MakeXtmlPath(path);
    const std::wstring full = path.str() + L"NEXMsgBubble.xml|IDC_MSG_TIP";
    if (FAILED(CreateElementFromXtml(full.c_str(), m_element, parent))) {
        NEX_LOG(2, L"CNEXTipBubble", L"no tip from %ls", full.c_str());
        return E_FAIL;
    }
    FindChildElement(m_element, L"ERRORINFO", m_info);
    FindChildElement(m_element, L"Background", m_background);
    FindChildElement(m_element, L"Container", m_container);
    CComPtr<IMVData> info;
    if (record && SUCCEEDED(record->GetData("pInfoData", &info)) && info) {
        // IntOf yields 0 for a missing number, so a record without "nInfoType" is taken as a time.
        SetInfo(IntOf(info, "nInfoType") == 0, Util::Data::GetMVDataStr(info, "cInfoText").str());
    }
    if (parent) {
        m_router.Register(parent, kEventResized, ElementEventRouter::ShortHandler([this](IMVData* size) {
                              Layout(IntOf(size, "cx"));
                              return S_OK;
                          }));
        RDRect rect{};
        parent->GetRect(&rect);
        Layout(rect.cx);
    }
    AddRef();  // kept while the element lives
    m_bSelfHeld = true;
    m_element->AddReleaseSink(m_releaseSink.Sink());
    return S_OK;
}

// Text that is not a time is ignored. The time comes as decimal seconds, and text without a
// leading number is read as 0.
void CNEXTipBubble::SetInfo(bool isTime, const std::wstring& text) {
    if (!isTime || !m_info) return;
    m_info->SetText(FormatTime(std::wcstoll(text.c_str(), nullptr, 10)).c_str());
}

// Month and day are compared together, since the same day number recurs in other months. 9 March,
// 08:05:07 gives "03-09 08:05:07" later that year.
std::wstring CNEXTipBubble::FormatTime(int64_t seconds) {
    SYSTEMTIME at{}, now{};
    CMVTime(seconds).GetAsSystemTime(at);
    CMVTime::GetTickCount().GetAsSystemTime(now);
    wchar_t text[40];
    if (at.wYear != now.wYear) {
        std::swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u", at.wYear, at.wMonth, at.wDay, at.wHour, at.wMinute,
                      at.wSecond);
    } else if (at.wMonth != now.wMonth || at.wDay != now.wDay) {
        std::swprintf(text, 40, L"%02u-%02u %02u:%02u:%02u", at.wMonth, at.wDay, at.wHour, at.wMinute, at.wSecond);
    } else {
        std::swprintf(text, 40, L"%02u:%02u:%02u", at.wHour, at.wMinute, at.wSecond);
    }
    return text;
}

// A parent width of 400 limits the text to 350. The limit is set before the parts are laid out so
// that they use it.
void CNEXTipBubble::Layout(int32_t cx) {
    if (m_info) m_info->SetAttribute(L"maxwidth", std::to_wstring(cx - kTextInset).c_str());
    for (IRDElement* part : {m_info.get(), m_background.get(), m_container.get(), m_element.get()}) {
        if (part) part->Layout();
    }
}

// Taking m_element out first makes a nested or second call return at once. The extra reference
// keeps the object alive past the release of its own one, and the sink is removed before the
// element is destroyed so that this does not call back here.
void CNEXTipBubble::Destroy() {
    if (!m_element) return;
    AddRef();
    CComPtr<IRDElement> element = std::exchange(m_element, nullptr);
    element->RemoveReleaseSink(m_releaseSink.Sink());
    if (!element->IsDestroyed()) element->Destroy();
    m_releaseSink->ReleaseHandlers();
    m_router.Clear();
    m_info.Release();
    m_background.Release();
    m_container.Release();
    if (std::exchange(m_bSelfHeld, false)) Release();
    Release();
}

HRESULT CNEXTipBubble::OnElementReleased(IRDElement* element) {
    if (GetElementIdentity(element) == GetElementIdentity(m_element)) Destroy();
    return S_OK;
}

}  // namespace devicewnd
