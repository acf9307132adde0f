/*
 * Builds a message's frame from a template, then passes input, menu choices and download results
 * on to the content inside it. Create runs FindParts before CreateContent, because the content is
 * placed in the container found there. Sizes travel both ways: an outside resize goes down to the
 * content, while UpdateSize fits the frame around the content. The peer must be set before Create,
 * which compares it with the sender to choose the head image. Destroy ends the bubble, whether
 * called directly or through the element's release.
 */
#include "devicewnd/msg_bubble.h"

#include <string>
#include <vector>

#include "devicewnd/device_message.h"
#include "devicewnd/element_helpers.h"
#include "platform/host/string_table.h"
#include "plugin/device_icon_downloader.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"CNEXMsgBubble";
// Room the frame keeps beside the background for the head image.
constexpr int32_t kHeadRoom = 35;

// A message the frame should react to has to be both in the list FindParts registers and in the
// switch of OnFrameMessage.
enum FrameMsg : uint32_t {
    kMsgPointerMove = 101,
    kMsgPointerEnter = 102,
    kMsgPointerLeave = 103,
    kMsgPress = 105,
    kMsgRelease = 106,
    kMsgClick = 109,
    kMsgContextMenu = 110,
    kMsgForwarded = 111,
    kMsgDoubleClick = 113,
};
constexpr uint32_t kEventResized = 1101;
constexpr uint32_t kEventClick = 4099;
// The same number as kMsgPointerEnter without a clash: this one goes through an event router, that
// one through the sink holder.
constexpr uint32_t kEventItemChosen = 102;

// Returned by reference so that ShowMenu can replace the pointer. The slot owns one reference to
// the menu in it.
IRDMenu*& HeldMenuRef() {
    // Process-wide and never released at exit: the framework is gone by then.
    static IRDMenu* menu = nullptr;
    return menu;
}

int32_t IntOf(IMVData* record, const char* key) {
    int32_t value = 0;
    if (record) record->GetInt(key, &value);
    return value;
}

}  // namespace

CNEXMsgBubble::CNEXMsgBubble() { m_releaseSink->Bind<0>(&CNEXMsgBubble::OnElementReleased); }

CNEXMsgBubble::~CNEXMsgBubble() = default;

void CNEXMsgBubble::Release() {
    if (--m_nRef == 0) delete this;
}

IRDMenu* CNEXMsgBubble::HeldMenu() { return HeldMenuRef(); }

HRESULT CNEXMsgBubble::Create(IRDElement* parent, IMVData* msg) {
    plugin::CheckOnMainThread("UI", "CNEXMsgBubble::Create");
    m_parent = parent;
    // Read first because it selects the template. Without a message it stays 0, which is not our
    // own side, so the left template is used.
    if (msg) msg->GetDWord(kKeySendFlag, &m_dwSendFlag);
    CMVStringW path;
    MakeXtmlPath(path);
    const std::wstring full =
        path.str() + (IsOwnSide(m_dwSendFlag) ? L"NEXMsgBubble.xml|IDC_NEX_MSGBUBBLE_RIGHT" : L"NEXMsgBubble.xml|IDC_NEX_MSGBUBBLE");
    // Leaves before the bubble takes its reference to itself, so after a failure the caller's
    // references alone keep it.
    if (FAILED(CreateElementFromXtml(full.c_str(), m_element, parent))) {
        NEX_LOG(2, kTagW, L"no bubble from %ls", full.c_str());
        return E_FAIL;
    }
    m_msg = msg;
    FindParts();
    CreateContent();
    // Only sizes given from outside reach the content: the frame's own resize in UpdateSize fed
    // back would wrap the text anew and resize the frame again, without end.
    m_ownEvents.Register(m_element, kEventResized, ElementEventRouter::ShortHandler([this](IMVData* record) {
                             if (m_content && !m_bUpdatingSize)
                                 m_content->SetSize(IntOf(record, "cx"), IntOf(record, "cy"));
                             return S_OK;
                         }));
    // Kept while the element lives; its release lets go.
    AddRef();
    // Tells Destroy that there is a self-reference to give back; it stays false when Create
    // failed.
    m_bSelfHeld = true;
    m_element->AddReleaseSink(m_releaseSink.Sink());
    return S_OK;
}

// Parts missing from the template stay null, and their users check for that. Container is looked
// up inside the background, so without a background there is no container and therefore no
// content.
void CNEXMsgBubble::FindParts() {
    FindChildElement(m_element, L"BubbleBackground", m_background);
    if (m_background) FindChildElement(m_background, L"Container", m_container);
    FindChildElement(m_element, L"ErrorIcon", m_errorIcon);
    FindChildElement(m_element, L"image_redPt", m_redPoint);
    FindChildElement(m_element, L"gif_loading", m_loading);
    FindChildElement(m_element, L"IMG_ContactHead", m_head);
    if (m_errorIcon) {
        m_ownEvents.Register(m_errorIcon, kEventClick, ElementEventRouter::ShortHandler([this](IMVData*) {
                                 if (m_content) m_content->OnErrorIconClick();
                                 return S_OK;
                             }));
    }
    if (m_background && SUCCEEDED(m_sinkHolder.Attach(m_background))) {
        for (uint32_t message : {kMsgPointerMove, kMsgPointerEnter, kMsgPointerLeave, kMsgPress, kMsgRelease, kMsgClick,
                                 kMsgContextMenu, kMsgForwarded, kMsgDoubleClick}) {
            // The handler is not told which message arrived, so the number is captured, by value
            // because the handler outlives the loop.
            m_sinkHolder.Register(m_background, message, [this, message](IRDElement* sender, IMVData* record, int64_t* result) {
                return OnFrameMessage(message, sender, record, result);
            });
        }
    }
}

void CNEXMsgBubble::CreateContent() {
    if (!m_container || !m_msg) return;
    uint32_t type = 0, time = 0, rand = 0;
    m_msg->GetDWord(kKeyType, &type);
    m_msg->GetDWord(kKeyTime, &time);
    m_msg->GetDWord(kKeyRand, &rand);
    m_msg->GetUInt64(kKeySendUin, &m_u64SendUin);
    m_u64MsgId = MakeMsgId(time, rand);
    SetHeadImage();
    m_content = CreateBubbleContent(type);
    // A failure here does not fail Create, and m_content stays set. HasContent therefore says that
    // the kind has a content, not that its elements were built.
    if (m_content && FAILED(m_content->Create(m_msg, m_container, this, m_contentRoot))) {
        NEX_LOG(2, kTagW, L"the content of message type %u was not made; the bubble shows its frame only", type);
    }
}

void CNEXMsgBubble::SetHeadImage() {
    // Our own side and other senders keep the template's head; the host has no head files of
    // accounts to give.
    if (!m_head || IsOwnSide(m_dwSendFlag) || m_u64SendUin != m_u64PeerUin) return;
    const std::wstring icon = plugin::GetDeviceIconPath(m_u64PeerUin);
    if (!icon.empty()) m_head->SetAttribute(L"image", icon.c_str());
}

void CNEXMsgBubble::UpdateBackground() {
    if (!m_background) return;
    // Side and hover give four pictures: our own side under the pointer, for example, takes
    // res:Bubble/bubble_right_h.gft.
    const bool own = IsOwnSide(m_dwSendFlag);
    const wchar_t* name = own ? (m_dwHover ? L"Bubble/bubble_right_h.gft" : L"Bubble/bubble_right_n.gft")
                              : (m_dwHover ? L"Bubble/bubble_left_h.gft" : L"Bubble/bubble_left_n.gft");
    CComPtr<IRDImage> image;
    if (!CreateRDImage(image)) return;
    const std::wstring path = std::wstring(L"res:") + name;
    image->LoadFromPath(path.c_str(), 1);
    m_background->SetAttribute(L"image", path.c_str());
}

// The flag is set before anything is torn down, so a call that comes back in during the teardown
// returns at once.
void CNEXMsgBubble::Destroy() {
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    AddRef();  // the self-hold may be the last reference
    if (m_element) {
        // Taken off first, so that destroying the element below does not call OnElementReleased.
        // When the element's own release led here, it may already be destroyed, hence the check.
        m_element->RemoveReleaseSink(m_releaseSink.Sink());
        if (!m_element->IsDestroyed()) m_element->Destroy();
    }
    m_releaseSink->ReleaseHandlers();
    m_sinkHolder.DetachAll();
    m_ownEvents.Clear();
    m_menuEvents.Clear();
    m_msg.Release();
    m_content.Release();
    m_contentRoot.Release();
    m_background.Release();
    m_container.Release();
    m_errorIcon.Release();
    m_redPoint.Release();
    m_loading.Release();
    m_head.Release();
    m_parent.Release();
    m_frameContainer.Release();
    if (std::exchange(m_bSelfHeld, false)) Release();
    // Pairs with the AddRef above and may delete the bubble, so no member may be used after it.
    Release();
}

HRESULT CNEXMsgBubble::OnElementReleased(IRDElement* element) {
    // Interface pointers to one object can differ in value, so the identities are compared instead
    // of the pointers.
    if (GetElementIdentity(element) == GetElementIdentity(m_element)) Destroy();
    return S_OK;
}

void CNEXMsgBubble::UpdateSize(int32_t, int32_t) {
    if (!m_background || !m_container || !m_element) return;
    // The framework sizes a frame by its content: Container takes the content's size, the
    // background the container's with its insets.
    RDRect root{}, inner{}, back{}, own{};
    if (m_contentRoot) m_contentRoot->GetRect(&root);
    m_container->GetRect(&inner);
    m_background->GetRect(&back);
    m_container->SetRect({inner.x, inner.y, root.cx, root.cy});
    // The container's offset counts as the inset on both sides. With content of 200 by 40 and the
    // container at 12, 8, the background becomes 224 by 56 and the frame 259 by 56, unless Layout
    // changes the background.
    m_background->SetRect({back.x, back.y, root.cx + 2 * inner.x, root.cy + 2 * inner.y});
    m_container->Layout();
    m_background->Layout();
    // Read again because Layout may have changed the size just set, and the frame must follow the
    // final one.
    m_background->GetRect(&back);
    m_element->GetRect(&own);
    m_bUpdatingSize = true;
    m_element->SetRect({own.x, own.y, back.cx + kHeadRoom, back.cy});
    m_bUpdatingSize = false;
}

bool CNEXMsgBubble::AddMenuItem(IRDMenu* menu, const wchar_t* text, uint32_t, bool enabled) {
    if (!m_background || !menu) return false;
    CComPtr<IRDElement> item;
    // OnMenuChoice tells the items apart by their text, so two items with the same text in a menu
    // would count as the same choice.
    if (FAILED(menu->AddItem(text ? text : L"-", text ? text : L"", &item)) || !item) return false;
    if (!text) item->SetAttribute(L"separator", L"1");
    item->SetEnabled(enabled);
    m_menuEvents.Register(item, kEventItemChosen,
                          ElementEventRouter::ShortHandler([this](IMVData* record) { return OnMenuChoice(record); }));
    return true;
}

void CNEXMsgBubble::NotifyDownloadStart() {
    if (m_content) m_content->OnDownloadStart();
}

void CNEXMsgBubble::OnOperateResult(IMVData* result, bool isCover) {
    CComPtr<IBubbleContent> content = m_content;  // the content may end the bubble
    if (content) content->OnOperateResult(result, isCover);
    // Starts as failure, so a null result or one without a code shows the error icon, except for a
    // cover, whose failure shows none.
    uint32_t code = 1;
    if (result) result->GetDWord("result", &code);
    if (code != 1) {
        if (m_msg)
            m_msg->SetStr(isCover ? kKeyCoverFilePath : kKeyMediaFilePath,
                          Util::Data::GetMVDataStr(result, "filepath").c_str());
    } else if (!isCover) {
        ShowErrorIcon(true);
    }
}

void CNEXMsgBubble::OnProgress(IMVData* progress, bool isCover) {
    if (m_content) m_content->OnProgress(progress, isCover);
}

bool CNEXMsgBubble::ShowMenu(BubblePoint point, bool fromButton) {
    if (!m_content) return false;
    IRDMenu*& held = HeldMenuRef();
    if (held) {
        CComPtr<IRDElement> asElement;
        held->QueryInterface(IID_OF(IRDElement), asElement.ppv());
        if (asElement && !asElement->IsDestroyed() && asElement->IsVisible()) held->CloseMenu();
        // The slot is emptied before the release, so it does not point to a menu already let go,
        // and stays null if no new menu is made.
        std::exchange(held, nullptr)->Release();
    }
    // Must come before FillMenu: items added through AddMenuItem register in this same router, and
    // clearing later would drop their handlers.
    m_menuEvents.Clear();
    CComPtr<IRDMenu> menu;
    if (!m_content->FillMenu(fromButton, menu) || !menu) return false;
    held = menu;
    held->AddRef();
    menu->SetName(L"menu");
    RDRect own{};
    if (m_element) m_element->GetRect(&own);
    // The point is relative to the frame: 10, 5 in a frame at 100, 50 opens the menu at 110, 55.
    menu->Popup(m_element, own.x + point.x, own.y + point.y);
    return true;
}

HRESULT CNEXMsgBubble::OnMenuChoice(IMVData* record) {
    const std::wstring text = Util::Data::GetMVDataStr(record, "name").str();
    BubblePoint point;
    CComPtr<IRDElement> frame;
    if (record && SUCCEEDED(record->GetInterface("frame", IID_OF(IRDElement), frame.ppv())) && frame) {
        RDRect rect{};
        frame->GetRect(&rect);
        point = {rect.x, rect.y};
    }
    CComPtr<IBubbleContent> content = m_content;
    // The content decides first. Delete is handled here just when it declines, and is recognised
    // by its localised text, so the item's label must come from the same string resource.
    if (content && content->OnMenuCommand(point, text)) return S_OK;
    if (text == MVLoadString(L"IDS_NEX_BubbleMenu_DelMsgRecord", plugin::GetPluginModuleName().c_str()).str())
        Notify(OperateMsgType_Del);
    return S_OK;
}

HRESULT CNEXMsgBubble::OnFrameMessage(uint32_t message, IRDElement*, IMVData* record, int64_t* result) {
    CComPtr<IBubbleContent> content = m_content;
    // Goes to the content's root element, and does nothing if there is no root or it has no
    // message hook.
    auto forward = [&] {
        CComPtr<IElementMessageHook> hook;
        if (m_contentRoot && SUCCEEDED(m_contentRoot->QueryInterface(IID_OF(IElementMessageHook), hook.ppv())) && hook)
            hook->SendMessage(message, record, nullptr);
    };
    switch (message) {
        case kMsgPointerEnter:
        case kMsgPointerLeave:
            forward();
            m_dwHover = message == kMsgPointerEnter;
            UpdateBackground();
            return S_OK;
        case kMsgPointerMove:
        case kMsgPress:
        case kMsgRelease:
        case kMsgForwarded:
            forward();
            return S_OK;
        case kMsgDoubleClick:
            // Set for clicks, double clicks and the context menu; the messages that are forwarded
            // leave the caller's result as it was.
            if (result) *result = 1;
            if (content) content->OnDoubleClick();
            return S_OK;
        case kMsgContextMenu:
            if (result) *result = 1;
            ShowMenu({IntOf(record, "x"), IntOf(record, "y")}, false);
            return S_OK;
        case kMsgClick:
            if (result) *result = 1;
            if (content) content->OnClick();
            return S_OK;
        default:
            return S_FALSE;
    }
}

void CNEXMsgBubble::SetShown(IRDElement* part, bool show) {
    if (part) part->SetVisible(show);
}

void CNEXMsgBubble::ShowErrorIcon(bool show) { SetShown(m_errorIcon, show); }
void CNEXMsgBubble::ShowRedPoint(bool show) { SetShown(m_redPoint, show); }
void CNEXMsgBubble::ShowLoading(bool show) { SetShown(m_loading, show); }

void CNEXMsgBubble::UpdateStatus(int32_t status, int32_t progress) {
    // The content changes first, so that the layout below works with its new state.
    if (m_content) m_content->OnStatusChange(status, progress);
    if (m_element) m_element->Layout();
}

void CNEXMsgBubble::Notify(uint32_t operation) {
    // The bubble's peer names the conversation: our own messages carry our account as sender.
    std::vector<CComPtr<IBubbleOperateSink>> sinks;
    plugin::CollectEventSubscribers(sinks, nullptr, L"OnOperateBubbleMsg");
    // A subscriber may destroy the bubble, which releases m_msg; this reference keeps the message
    // for the subscribers after it.
    CComPtr<IMVData> msg = m_msg;
    for (const CComPtr<IBubbleOperateSink>& sink : sinks) sink->OnOperateBubbleMsg(m_u64PeerUin, msg, operation);
}

}  // namespace devicewnd
