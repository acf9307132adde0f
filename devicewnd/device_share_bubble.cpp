/*
 * Builds the card's elements in a chat message and connects them to DeviceShareActions, which
 * decides what happens. Create reads the record, attaches the element, builds the parts, makes the
 * actions, sets the link and binds the events in that order, because later steps use what earlier
 * ones made. Clicks and device events go into m_actions, and its decisions come back through the
 * DeviceShareCardSurface methods. The object holds a reference to itself from Create until
 * Destroy, which the release of the element also triggers.
 */
#include "devicewnd/device_share_bubble.h"

#include <cstdio>

#include "devicewnd/device_share_card_texts.h"
#include "devicewnd/device_share_store.h"
#include "devicewnd/element_helpers.h"
#include "platform/host/buddy_chat.h"
#include "platform/host/chat_tips.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_history.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"

namespace devicewnd {
namespace {

constexpr const char* kTag = "DeviceShare";
constexpr wchar_t kTagW[] = L"DeviceShareBubble";
constexpr GUID kDeviceEvents = IID_OF(NEXDeviceEvents);
constexpr uint32_t kMsgClick = 109;
constexpr uint32_t kMsgContextMenu = 110;
constexpr uint32_t kEventClick = 4099;
constexpr int32_t kSenderHeight = 76;
// The sender's height plus the 32 of the operation row that just a receiver's card has: 76 + 32 =
// 108.
constexpr int32_t kReceiverHeight = 108;
constexpr int32_t kTallNameLimit = 21;
constexpr uint32_t kTipShowType = 0x206;

// Eight hex digits, so 0xFFC6C6C6 becomes "#FFC6C6C6"; with the closing zero that takes 10 of the
// 16 characters.
std::wstring Colour(uint32_t argb) {
    wchar_t text[16];
    std::swprintf(text, 16, L"#%08X", argb);
    return text;
}

// A tip line of the chat: the tip icon (when asked for), the text and a blank, in the chat's tip
// font, shown as the signed-in account's own line.
bool MakeTipPack(const std::wstring& text, bool withIcon, CComPtr<IMsgPack>& pack, CComPtr<IMVData>& bag) {
    CComPtr<IMVData> format, picture, line, blank;
    // The objects are all made before one is filled in, so a failure leaves no partly written tip.
    if (FAILED(Util::Msg::CreateMsgPack(&pack)) || FAILED(Util::Data::CreateMVData(&bag)) ||
        FAILED(Util::Data::CreateMVData(&format)) || FAILED(Util::Data::CreateMVData(&picture)) ||
        FAILED(Util::Data::CreateMVData(&line)) || FAILED(Util::Data::CreateMVData(&blank))) {
        return false;
    }
    const CMVStringW module = plugin::GetPluginModuleName();
    if (withIcon) {
        picture->SetStr("strFilePath", Util::Misc::GetTipIconFile(2).c_str());
        pack->AddElement(Util::Msg::kElementPicture, picture);
    }
    line->SetStr("strText", text.c_str());
    pack->AddElement(Util::Msg::kElementText, line);
    blank->SetStr("strText", L" ");
    pack->AddElement(Util::Msg::kElementText, blank);
    format->SetByte("cSize", 10);
    format->SetStr("strFontName",
                   MVLoadString(Util::Misc::IsEnableYaHei() ? L"FONT_YAHEI" : L"DEF_FONT", module.c_str()).c_str());
    format->SetByte("cCharSet", 1);
    format->SetByte("cPitchAndFamily", 0);
    pack->SetCharFormat(format);
    const auto self = static_cast<uint32_t>(Util::Contact::GetSelfUin());
    bag->SetDWord("dwShowType", kTipShowType);
    bag->SetDWord("dwSenderUin", self);
    bag->SetDWord("dwRecieverUin", self);
    bag->SetBool("bAdd2HistoryMsg", true);
    bag->SetBool("bEnableHotword", false);
    return true;
}

std::wstring Rect(int32_t a, int32_t b) { return std::to_wstring(a) + L"," + std::to_wstring(b); }

// A part of `kind` named `name` under `parent`; null when it cannot be made or attached.
CComPtr<IRDElement> NewPart(REFIID kind, IRDElement* parent, const wchar_t* name) {
    CComPtr<IUnknown> object;
    CComPtr<IRDElement> part;
    // The parent is tested first, so a part whose parent could not be built comes out null as well
    // and the caller needs no check in between.
    if (!parent || !CreateRDObject(kind, object) || FAILED(object.QueryInterface(part)) || !part ||
        FAILED(parent->AppendChild(part))) {
        return nullptr;
    }
    if (name) part->SetName(name);
    return part;
}

}  // namespace

// These two sinks are handed out while Create runs, so they are bound here. The device sink gets
// its handlers in BindEvents, before the subscription.
DeviceShareBubble::DeviceShareBubble() {
    m_iconSink->Bind<0>(&DeviceShareBubble::OnIconCached);
    m_releaseSink->Bind<0>(&DeviceShareBubble::OnElementReleased);
}

DeviceShareBubble::~DeviceShareBubble() = default;

void* DeviceShareBubble::Cast(REFIID iid) {
    // Both ids give the same pointer, as COM wants one IUnknown identity for an object.
    if (iid == IID_OF(IUnknown) || iid == IID_OF(IDeviceShareBubble)) return static_cast<IDeviceShareBubble*>(this);
    return nullptr;
}

HRESULT DeviceShareBubble::Create(IRDElement* parent, IMVData* record) {
    plugin::CheckOnMainThread(kTag, "DeviceShareBubble::Create");
    // A set m_element means that the card exists already, so a second Create is refused.
    if (!parent || !record || m_element) return E_INVALIDARG;
    m_share = ParseShareRecord(record);
    // Tips and the stored result are addressed to the peer, so a record without one fails like an
    // unreadable record.
    if (!m_share || FAILED(record->GetDWord("dwChatPeerUin", &m_nPeer)) || m_nPeer == 0) {
        NEX_LOG(2, kTagW, L"a share message that makes no card (%ls)", m_share ? L"no chat peer" : L"unreadable");
        m_share.reset();
        return E_FAIL;
    }
    m_bSelfIsSender = Util::Contact::GetSelfUin() == m_share->sender;
    if (!CreateRDElement(m_element) || FAILED(parent->AppendChild(m_element))) {
        // Emptied so that a later Create does not take the card for an existing one.
        m_element.Release();
        return E_FAIL;
    }
    m_element->SetName(L"c2c_ds_rich_media");
    m_element->AddReleaseSink(m_releaseSink.Sink());
    // Keeps the card alive as long as its element; Destroy gives the reference back. It is taken
    // before BuildParts so that the failure path through Destroy finds it and stays balanced.
    AddRef();
    m_bSelfHeld = true;
    if (!BuildParts(true)) {
        Destroy();
        return E_FAIL;
    }
    CComPtr<INEXEngine> engine;
    CComPtr<INEXWndMgr> wndMgr;
    plugin::GetNEXEngine(engine);
    plugin::GetWndMgr(wndMgr);
    // Made after the parts, because InitLink writes its text through the surface into m_link. A
    // null engine or window manager is passed on as it is.
    m_actions = std::make_unique<DeviceShareActions>(*m_share, m_bSelfIsSender, engine, wndMgr,
                                                     static_cast<DeviceShareCardSurface&>(*this));
    InitLink();
    BindEvents();
    // Comes after BindEvents, so that the sink has its handlers when the first event arrives.
    m_bSubscribed = plugin::SubscribeHostEvent(kDeviceEvents, GUID_NULL, nullptr, m_deviceSink.Sink());
    return S_OK;
}

// Gives the cached cover at once if the cache has it, otherwise the default picture. The sink goes
// along with the request, and OnIconCached swaps the picture when a path arrives later.
std::wstring DeviceShareBubble::IconPath(const std::wstring& coverUrl) {
    CComPtr<IImageCacheService> cache;
    CMVBSTR cached;
    if (!coverUrl.empty() && plugin::QueryHostService(IImageCacheService::kIid, cache) && cache &&
        cache->GetImage(coverUrl.c_str(), 0, m_iconSink.Sink(), &cached) == S_OK && !cached.str().empty()) {
        return cached.str();
    }
    CMVStringW res;
    MakeResPath(res);
    return res.str() + L"BuddyShare\\buddydeviceshare_default.png";
}

// With `create` false it drops the references to the parts and returns false, which is no failure
// there; the elements themselves go with m_element. With true it returns false just when the
// background cannot be made.
bool DeviceShareBubble::BuildParts(bool create) {
    if (!create) {
        m_background.Release();
        m_infoArea.Release();
        m_name.Release();
        m_owner.Release();
        m_link.Release();
        m_icon.Release();
        m_bPartsBuilt = false;
        return false;
    }
    const DeviceShareCardTexts texts =
        MakeShareCardTexts(*m_share, m_nPeer, m_bSelfIsSender, plugin::BuildProductIconUrl(0));
    const int32_t height = m_bSelfIsSender ? kSenderHeight : kReceiverHeight;
    m_element->SetRect({0, 0, kWidth, height});
    CComPtr<IRDImage> backdrop;
    m_background = NewPart(IID_OF(IRDElement), m_element, L"device_share_bgframe");
    if (!CreateRDImage(backdrop) || !m_background) return false;
    m_background->SetRect({0, 0, kWidth, height});
    m_background->SetAttribute(L"image", L"sysres:RichObj\\richframe_bkg_no_spliter.gft");

    // From here on a part that cannot be made is left out and the card is shown without it.
    if ((m_infoArea = NewPart(IID_OF(IRDElement), m_background, L"device_info_area"))) {
        m_infoArea->SetRect({10, 0, 274, kSenderHeight});
        if (CComPtr<IRDElement> icon = NewPart(IID_OF(IRDPicture), m_infoArea, L"device_icon")) {
            icon.QueryInterface(m_icon);
            icon->SetRect({0, 10, 60, 60});
            icon->SetAttribute(L"backdrop", L"sysres:FileIcon\\icon_top_ground_40.png");
            icon->SetAttribute(L"image", IconPath(texts.coverUrl).c_str());
        }
        bool tall = false;
        if ((m_name = NewPart(IID_OF(IRDText), m_infoArea, L"device_name"))) {
            m_name->SetAttribute(L"font", L"com.morvane.nex:TitleFont12");
            m_name->SetAttribute(L"maxwidth", L"190");
            m_name->SetAttribute(L"cursor", L"hand");
            m_name->SetText(texts.title.c_str());
            m_name->SetAttribute(L"tooltip", texts.title.c_str());
            int32_t cx = 0, cy = 0;
            m_name->Measure(&cx, &cy);
            // The font, the width limit and the text must be set before measuring. A height of 40,
            // for example, is over 21, so the name moves up from 12 to 5 and the owner line down
            // from 47 to 50 to make room.
            tall = cy > kTallNameLimit;
            m_name->SetAttribute(L"pos", Rect(72, tall ? 5 : 12).c_str());
        }
        if ((m_owner = NewPart(IID_OF(IRDText), m_infoArea, L"device_owner"))) {
            m_owner->SetAttribute(L"font", L"com.morvane.nex:TitleFont9");
            m_owner->SetAttribute(L"color", Colour(kOwnerColour).c_str());
            m_owner->SetAttribute(L"maxwidth", L"190");
            m_owner->SetAttribute(L"cursor", L"hand");
            m_owner->SetText(texts.owner.c_str());
            m_owner->SetAttribute(L"pos", Rect(72, tall ? 50 : 47).c_str());
        }
    }
    if (!m_bSelfIsSender) BuildReceiverParts();
    m_bPartsBuilt = true;
    return true;
}

void DeviceShareBubble::BuildReceiverParts() {
    if (CComPtr<IRDElement> splitter = NewPart(IID_OF(IRDElement), m_element, nullptr)) {
        CComPtr<IRDFill> fill;
        if (CreateRDFillObject(fill)) fill->SetColor(kSplitterColour);
        splitter->SetAttribute(L"background", Colour(kSplitterColour).c_str());
        splitter->SetAttribute(L"size", Rect(kWidth, 1).c_str());
        // The bottom margin of 32 lifts the line just above the operation row, which is 32 high.
        splitter->SetAttribute(L"margins", L"0,0,0,32");
        splitter->SetAttribute(L"anchors", L"BOTTOMLEFT,RIGHT");
    }
    CComPtr<IRDElement> operation = NewPart(IID_OF(IRDContainer), m_element, L"operation_area");
    // Without the row there is no link either. The surface methods allow for that, and a click on
    // the info area still works.
    if (!operation) return;
    operation->SetAttribute(L"size", Rect(kWidth, 32).c_str());
    operation->SetAttribute(L"margins", L"0,0,10,0");
    operation->SetAttribute(L"anchors", L"BOTTOMRIGHT");
    m_link.Release();
    if ((m_link = NewPart(IID_OF(IRDText), operation, L"oper_access"))) {
        m_link->SetAttribute(L"style", L"LinkStatic");
        m_link->SetAttribute(L"cursor", L"hand");
        m_link->SetAttribute(L"margins", L"10,0,0,0");
        m_link->SetAttribute(L"anchors", L"RIGHTCENTER");
    }
}

void DeviceShareBubble::InitLink() {
    if (m_infoArea) m_infoArea->SetAttribute(L"cursor", L"hand");
    if (m_icon) m_icon->SetAttribute(L"cursor", L"hand");
    // Also without a link: a card not accepted yet reports that it was shown.
    m_actions->InitLink();
    if (m_link) m_link->SetVisible(true);
}

// The handlers capture `this`, so Destroy has to remove them before the object goes. They are
// registered after m_actions is made, which is why OnClick uses it without a test.
void DeviceShareBubble::BindEvents() {
    if (m_infoArea && SUCCEEDED(m_infoAreaSink.Attach(m_infoArea))) {
        const auto handler = [this](IRDElement*, IMVData*, int64_t* result) {
            if (result) *result = 0;
            // The sender's own copy offers no action.
            if (!m_bSelfIsSender) OnClick();
            return S_OK;
        };
        m_infoAreaSink.Register(m_infoArea, kMsgClick, handler);
        // Answers the message and does nothing else.
        m_infoAreaSink.Register(m_infoArea, kMsgContextMenu, [](IRDElement*, IMVData*, int64_t* result) {
            if (result) *result = 0;
            return S_OK;
        });
    }
    if (m_link) {
        m_router.Register(m_link, kEventClick, ElementEventRouter::ShortHandler([this](IMVData*) {
                              OnClick();
                              return S_OK;
                          }));
    }
    m_deviceSink->Bind<2>(&DeviceShareBubble::OnDeviceOperationRst);
    m_deviceSink->Bind<3>(&DeviceShareBubble::OnAdminUnBind);
    m_bEventsBound = true;
}

void DeviceShareBubble::OnClick() {
    // The subscription ended with an earlier bind's outcome; another accept must hear its own.
    if (m_actions->ShareResult() != 2 && !m_bSubscribed) {
        m_bSubscribed = plugin::SubscribeHostEvent(kDeviceEvents, GUID_NULL, nullptr, m_deviceSink.Sink());
    }
    // Called after the subscription, so that an answer to this very bind is heard. After a refused
    // bind, for example, the state is 3 and the subscription has ended; the click renews it and
    // then binds again.
    m_actions->OnClick();
}

HRESULT DeviceShareBubble::OnIconCached(int32_t error, uint32_t, const wchar_t* path) {
    // The path may come after the parts were dropped, or with an error; the picture shown then
    // stays.
    if (error == 0 && m_icon && path && *path) m_icon->SetAttribute(L"image", path);
    return S_OK;
}

HRESULT DeviceShareBubble::OnDeviceOperationRst(uint64_t din, int32_t operation, int32_t result, uint64_t account) {
    // Null before Create has made the actions and after Destroy has dropped them; an event is then
    // ignored.
    if (m_actions) m_actions->OnDeviceOperationRst(din, operation, result, account);
    return S_OK;
}

HRESULT DeviceShareBubble::OnAdminUnBind(uint64_t din, int32_t type, BSTR) {
    if (m_actions) m_actions->OnAdminUnBind(din, type);
    return S_OK;
}

void DeviceShareBubble::SetLinkText(const std::wstring& text) {
    // The sender's card has no link, so the text goes nowhere there.
    if (m_link) m_link->SetText(text.c_str());
}

void DeviceShareBubble::DisableLink(uint32_t colour) {
    if (!m_link) return;
    m_link->SetAttribute(L"color", Colour(colour).c_str());
    // Just the link is disabled; a click on the info area still reaches OnClick.
    m_link->SetEnabled(false);
}

void DeviceShareBubble::WriteTip(const std::wstring& text, bool withIcon) {
    CComPtr<IMsgPack> pack;
    CComPtr<IMVData> bag;
    if (!MakeTipPack(text, withIcon, pack, bag)) return;
    const std::wstring peer = std::to_wstring(m_nPeer);
    // Saved to the history in either case, while the line below it is written just into a chat
    // that is open. A tip for a closed chat is thus kept for later.
    Util::Msg::SaveMsg194(L"discuss", L"", L"", peer.c_str(), 0, 0, pack, bag, nullptr);
    if (Util::ChatSession::IsChatSessionOpen(m_nPeer, 0)) {
        Util::ChatSession::WriteMsgInChatSession(m_nPeer, 0, pack, kTipShowType, bag, 1);
    }
}

void DeviceShareBubble::StoreShareResult(uint32_t state) {
    // The namespace is needed: without it the name would find this method, which takes one
    // argument. The peer, the time and the random number pick out the message.
    devicewnd::StoreShareResult(m_nPeer, m_share->msgTime, m_share->msgRandom, state);
}

void DeviceShareBubble::StopDeviceEvents() {
    // The flag is cleared in the same step, so a second call, as from Destroy after a bind's
    // outcome, does nothing.
    if (std::exchange(m_bSubscribed, false)) plugin::UnsubscribeHostEvent(kDeviceEvents, m_deviceSink.Sink());
}

HRESULT DeviceShareBubble::OnElementReleased(IRDElement* element) {
    // Compared by identity, because one object can be reached through different interface
    // pointers.
    if (GetElementIdentity(element) == GetElementIdentity(m_element)) Destroy();
    return S_OK;
}

// May be called more than once: each step is guarded by a flag or a pointer that it clears, so a
// repeated call finds nothing left to do.
HRESULT DeviceShareBubble::Destroy() {
    plugin::CheckOnMainThread(kTag, "DeviceShareBubble::Destroy");
    // The self-reference released at the end may be the last one; this one keeps the object alive
    // until the method returns.
    CComPtr<IDeviceShareBubble> hold(this);
    m_iconSink->ReleaseHandlers();
    if (m_bPartsBuilt) BuildParts(false);
    if (std::exchange(m_bEventsBound, false)) {
        // The event sources are cut off before m_actions goes, so no click or device event can
        // reach it half gone.
        m_router.Clear();
        m_infoAreaSink.DetachAll();
        m_deviceSink->ReleaseHandlers();
        StopDeviceEvents();
    }
    // Takes the pending fetchers with it, which hold a plain pointer to the actions as their
    // result sink.
    m_actions.reset();
    // m_element is emptied and the release sink removed before the element is destroyed, so its
    // release does not lead back into Destroy. When the release itself brought us here, the
    // element may be destroyed already and is left alone.
    if (CComPtr<IRDElement> element = std::exchange(m_element, nullptr)) {
        element->RemoveReleaseSink(m_releaseSink.Sink());
        if (!element->IsDestroyed()) element->Destroy();
    }
    m_releaseSink->ReleaseHandlers();
    // Pairs with the AddRef in Create; the flag keeps it to one release even if Destroy runs
    // again.
    if (std::exchange(m_bSelfHeld, false)) Release();
    return S_OK;
}

}  // namespace devicewnd
