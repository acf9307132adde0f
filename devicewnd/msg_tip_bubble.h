// CNEXTipBubble: the thin centred line between the bubbles of a device conversation that carries
// the time of the messages below it — "HH:mm:ss" for today, "MM-dd " before it for another day of
// this year, "yyyy-MM-dd " for an earlier year. It follows its parent's width and lives as long as
// its element. Host main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "devicewnd/element_event_router.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

class CNEXTipBubble {
public:
    static constexpr GUID kClsid = com::MakeGuid("{36A0E195-3D76-4136-B688-851E9A4FE5C3}");

    CNEXTipBubble();
    CNEXTipBubble(const CNEXTipBubble&) = delete;
    CNEXTipBubble& operator=(const CNEXTipBubble&) = delete;
    void AddRef() { ++m_nRef; }
    void Release();

    // `record` may carry "pInfoData" {"nInfoType", "cInfoText"}; E_FAIL without the template.
    HRESULT Create(IRDElement* parent, IMVData* record);
    void Destroy();
    void SetInfo(bool isTime, const std::wstring& text);
    void Layout(int32_t cx);
    IRDElement* GetElement() const { return m_element; }

    // The line's text for a message time, against the current time.
    static std::wstring FormatTime(int64_t seconds);

private:
    ~CNEXTipBubble();
    HRESULT OnElementReleased(IRDElement* element);

    uint32_t m_nRef = 0;
    bool m_bSelfHeld = false;
    CComPtr<IRDElement> m_element, m_info, m_background, m_container;
    // The parent's size changes.
    ElementEventRouter m_router{this};
    plugin::EventDelegateHolder<CNEXTipBubble, ElementReleaseForwarder> m_releaseSink{this};
};

}  // namespace devicewnd
