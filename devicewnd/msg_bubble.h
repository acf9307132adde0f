// CNEXMsgBubble: the frame of one message in a device conversation — left for the device's
// messages, right for our own — with the sender's head image, the error icon, the red point, the
// loading animation and the context menu, holding the content for the message's kind
// (IBubbleContent; none for kinds without one). Pointer messages and menu choices become calls on
// the content; cancel, retry and delete become "OnOperateBubbleMsg" to the event's subscribers (the
// message page). A bubble lives as long as its element: it keeps itself until the element goes.
// Host main thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "devicewnd/bubble_content.h"
#include "devicewnd/element_event_router.h"
#include "devicewnd/element_sink_holder.h"
#include "plugin/event_delegate.h"

namespace devicewnd {

class CNEXMsgBubble {
public:
    static constexpr GUID kClsid = com::MakeGuid("{D74FAA20-8AC1-4766-A118-7D9A93F68657}");

    CNEXMsgBubble();
    CNEXMsgBubble(const CNEXMsgBubble&) = delete;
    CNEXMsgBubble& operator=(const CNEXMsgBubble&) = delete;
    void AddRef() { ++m_nRef; }
    void Release();

    // Builds the element (right-side template for NEX_sendFlag 1 or 2) under `parent` and its
    // content; E_FAIL when the element was not made.
    HRESULT Create(IRDElement* parent, IMVData* msg);
    void Destroy();

    void UpdateSize(int32_t cx, int32_t cy);
    // Adds an item (a separator for a null text) to `menu`; false without a background.
    bool AddMenuItem(IRDMenu* menu, const wchar_t* text, uint32_t flag, bool enabled);
    void NotifyDownloadStart();
    void OnOperateResult(IMVData* result, bool isCover);
    void OnProgress(IMVData* progress, bool isCover);
    // True when a menu was shown.
    bool ShowMenu(BubblePoint point, bool fromButton);
    void ShowErrorIcon(bool show);
    void CancelOperate() { Notify(OperateMsgType_Cancel); }
    void DownloadOperate() { Notify(OperateMsgType_Download); }
    void ShowRedPoint(bool show);
    void ShowLoading(bool show);
    void SetPeerUin(uint64_t uin) { m_u64PeerUin = uin; }
    uint64_t GetPeerUin() const { return m_u64PeerUin; }
    void UpdateStatus(int32_t status, int32_t progress);

    // The view element whose centre the content kinds take as their collect point.
    void SetFrameContainer(IRDElement* frame) { m_frameContainer = frame; }
    IRDElement* GetFrameContainer() const { return m_frameContainer; }
    IRDElement* GetElement() const { return m_element; }
    IMVData* GetMsg() const { return m_msg; }
    uint64_t GetMsgId() const { return m_u64MsgId; }
    bool HasContent() const { return m_content != nullptr; }

    // The one bubble menu of the process, shown or last shown; null when none.
    static IRDMenu* HeldMenu();

private:
    ~CNEXMsgBubble();
    void FindParts();
    void CreateContent();
    void SetHeadImage();
    void UpdateBackground();
    void Notify(uint32_t operation);
    HRESULT OnFrameMessage(uint32_t message, IRDElement* sender, IMVData* record, int64_t* result);
    HRESULT OnMenuChoice(IMVData* record);
    HRESULT OnElementReleased(IRDElement* element);
    void SetShown(IRDElement* part, bool show);

    uint32_t m_nRef = 0;
    bool m_bSelfHeld = false;
    bool m_bDestroyed = false;
    bool m_bUpdatingSize = false;
    CComPtr<IRDElement> m_parent;
    CComPtr<IRDElement> m_frameContainer;
    CComPtr<IRDElement> m_element;
    CComPtr<IRDElement> m_background, m_container, m_errorIcon, m_redPoint, m_loading, m_head;
    CComPtr<IRDElement> m_contentRoot;
    CComPtr<IMVData> m_msg;
    uint64_t m_u64MsgId = 0;
    uint64_t m_u64SendUin = 0;
    uint32_t m_dwSendFlag = 0;
    uint64_t m_u64PeerUin = 0;
    uint32_t m_dwHover = 0;
    CComPtr<IBubbleContent> m_content;
    ElementSinkHolder m_sinkHolder;
    // The bubble's own element events (its size, the error icon's click) ...
    ElementEventRouter m_ownEvents{this};
    // ... apart from the current menu's items, whose handlers each new menu replaces.
    ElementEventRouter m_menuEvents{this};
    plugin::EventDelegateHolder<CNEXMsgBubble, ElementReleaseForwarder> m_releaseSink{this};
};

// NEX_sendFlag 1 and 2 are our own side.
inline bool IsOwnSide(uint32_t sendFlag) { return sendFlag == 1 || sendFlag == 2; }

}  // namespace devicewnd
