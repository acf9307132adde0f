/*
 * Keeps a window per open buddy chat and fills it from two directions: the stored messages, which
 * the history answers after Open, and messages added or written while the window is there. Both go
 * through Show, which appends a container for the message, puts in either its text or what the
 * rich-media sinks create, and lets Layout stack the containers again. The map of windows is the
 * shared state: a chat is open exactly while it has an entry, and a history answer is checked
 * against that entry before it is shown. The chat-session helpers at the end reach the chats
 * through a global pointer, which has to be set first and cleared before the chats go.
 */
#include "platform/host/buddy_chat.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/base/log.h"
#include "platform/host/host_context.h"
#include "platform/host/host_identity.h"
#include "platform/host/message_history.h"
#include "platform/host/rich_media_events.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/rd_api.h"
#include "platform/host/ui/ui_thread.h"
#include "platform/host/ui/window_list.h"
#include "platform/host/xml_node.h"

namespace host {
namespace {

constexpr const char* kTag = "BuddyChat";
constexpr wchar_t kChannel[] = L"buddy";
constexpr wchar_t kUnreadable[] = L"[a message that cannot be shown]";
constexpr RDRect kWindowRect{0, 0, 320, 600};

// Holds no ownership. The helpers treat null as having no chats.
std::atomic<BuddyChats*> g_chats{nullptr};

CComPtr<IMVData> NewBag() {
    CComPtr<IMVData> bag;
    Util::Data::CreateMVData(&bag);
    return bag;
}

CComPtr<IRDElement> NewElement(REFIID kind) {
    CComPtr<IRDElement> element;
    Util::RD::CreateObject(kind, IID_OF(IRDElement), element.ppv());
    return element;
}

// Joins the text elements in pack order and skips elements of other kinds; a null pack gives an
// empty text.
std::wstring PackText(IMsgPack* pack) {
    std::wstring text;
    for (uint32_t i = 0; pack && i < pack->GetElementCount(); ++i) {
        uint32_t kind = 0;
        CComPtr<IMVData> fields;
        if (SUCCEEDED(pack->GetElement(i, &kind, &fields)) && kind == Util::Msg::kElementText) {
            text += Util::Data::GetMVDataStr(fields, "strText").str();
        }
    }
    return text;
}

// Copies through the byte form, so a later change to the copy leaves the source bag alone. Null
// when the bytes do not read back; `data` itself must not be null.
CComPtr<IMVData> Copy(IMVData* data) {
    CComPtr<IMVData> copy = NewBag();
    const std::vector<uint8_t> bytes = data->Serialize();
    if (FAILED(copy->Deserialize(bytes.data(), bytes.size()))) return nullptr;
    return copy;
}

// How far the shown children of `element` reach down.
int32_t Extent(IRDElement* element) {
    // Starting from 0 makes an element without visible children take no height. Otherwise the
    // lowest bottom edge counts, not the sum: children at y 0 with height 20 and at y 10 with
    // height 30 give 40.
    int32_t extent = 0;
    for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
        CComPtr<IRDElement> child;
        RDRect rect{};
        if (SUCCEEDED(element->GetChildAt(i, &child)) && child->IsVisible() && SUCCEEDED(child->GetRect(&rect))) {
            extent = std::max(extent, rect.y + rect.cy);
        }
    }
    return extent;
}

// Remembers the peer it was made for; the kind is fixed at 0, a buddy chat.
class ChatFrameType final : public com::HostObject<IChatFrameType> {
public:
    explicit ChatFrameType(uint64_t peer) : m_u64Peer(peer) {}
    uint64_t GetPeerUin() override { return m_u64Peer; }
    int32_t GetChatKind() override { return 0; }

private:
    const uint64_t m_u64Peer;
};

}  // namespace

// The stored messages of a chat that was opened; shown only into the window they were asked for.
class BuddyChats::HistoryAnswer final : public com::HostObject<IHistoryAnswerSink> {
public:
    HistoryAnswer(std::weak_ptr<BuddyChats*> chats, uint64_t peer, IRDWindow* window)
        : m_chats(std::move(chats)), m_u64Peer(peer), m_window(window) {}

    HRESULT OnHistoryAnswer(int32_t code, IMVData* data) override {
        // The answer may come after the chats are destroyed. Their shared pointer is gone then,
        // the lock fails and nothing of them is touched.
        const std::shared_ptr<BuddyChats*> chats = m_chats.lock();
        if (!chats) return S_OK;
        BuddyChats& self = **chats;
        const auto open = self.m_windows.find(m_u64Peer);
        // Closing and reopening a chat leaves two answers under way for the same peer. Comparing
        // the window, not just the peer, drops the older one, which would otherwise show the
        // messages twice. Holding a reference to the old window also keeps its address from being
        // reused by the new one.
        if (open == self.m_windows.end() || open->second.get() != m_window.get()) return S_OK;
        CComPtr<IMVArray> packs, bags;
        // Checked before any element is taken out, so a failed answer leaves the messages already
        // on show in place.
        if (code != kMessages || !data || FAILED(data->GetArray("pMsgPackList", &packs)) ||
            FAILED(data->GetArray("pDataInfoList", &bags))) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "the history of the chat with %llu did not read (%d)",
                     static_cast<unsigned long long>(m_u64Peer), code);
            return S_OK;
        }
        // Messages shown since the open are newer than every stored one: they go back below them.
        std::vector<CComPtr<IRDElement>> later;
        CComPtr<IRDElement> messages;
        if (SUCCEEDED(m_window->FindChild(L"messages", IID_OF(IRDElement), messages.ppv())) && messages) {
            while (messages->GetChildCount() > 0) {
                // Taking the first child each time keeps the order, and the pointers in `later`
                // keep the containers alive while they have no parent. A failure ends the loop,
                // since the same child would come up again.
                CComPtr<IRDElement> place;
                if (FAILED(messages->GetChildAt(0, &place)) || FAILED(messages->RemoveChild(place))) break;
                later.push_back(place);
            }
        }
        // The two lists run in parallel, a pack and its bag at the same index; the shorter one
        // sets the end.
        for (uint32_t i = 0; i < packs->GetCount() && i < bags->GetCount(); ++i) {
            CComPtr<IMsgPack> pack;
            CComPtr<IMVData> bag;
            if (SUCCEEDED(packs->QueryItem(i, IID_OF(IMsgPack), pack.ppv())) && SUCCEEDED(bags->GetItem(i, &bag))) {
                // Not new: sinks get bNewMsg false for messages out of the history.
                self.Show(m_u64Peer, pack, bag, false);
            }
        }
        // Show has laid out the stored messages one by one, so a further pass is needed only when
        // containers are put back below them.
        if (later.empty()) return S_OK;
        for (const CComPtr<IRDElement>& place : later) messages->AppendChild(place);
        self.Layout(m_u64Peer);
        return S_OK;
    }

private:
    const std::weak_ptr<BuddyChats*> m_chats;
    const uint64_t m_u64Peer;
    const CComPtr<IRDWindow> m_window;
};

// m_self points to the object without owning it. Its lifetime is the signal: history answers hold
// it weakly and see it expire with the chats.
BuddyChats::BuddyChats(HostContext* context)
    : m_context(context), m_self(std::make_shared<BuddyChats*>(this)) {}

// With windows still open this goes through Close, which belongs on the UI thread; after CloseAll
// there is nothing left to do.
BuddyChats::~BuddyChats() { CloseAll(); }

std::wstring BuddyChats::WindowName(uint64_t peer) { return L"BuddyChat_" + std::to_wstring(peer); }

HRESULT BuddyChats::Open(uint64_t peer) {
    ui::AssertUiThread("BuddyChats::Open");
    if (IsOpen(peer)) return S_FALSE;
    CComPtr<IRDWindow> window;
    CComPtr<IRDElement> messages = NewElement(IID_OF(IRDContainer));
    if (FAILED(Util::RD::CreateObject(IID_OF(IRDWindow), IID_OF(IRDWindow), window.ppv())) || !messages) {
        return E_FAIL;
    }
    window->SetName(WindowName(peer).c_str());
    window->SetRect(kWindowRect);
    messages->SetName(L"messages");
    messages->SetRect({0, 0, kWindowRect.cx, kWindowRect.cy});
    window->AppendChild(messages);
    window->ShowWindow(5);
    // Entered before the history is asked, because HistoryAnswer shows messages only into the
    // window found here.
    m_windows[peer] = window;

    CComPtr<IHistoryService> history;
    CComPtr<IHistoryStore> store;
    // The chat works without a history: it stays open and empty, the call still succeeds, and
    // later messages can be shown.
    if (FAILED(m_context->QueryHostService(IHistoryService::kIid, IID_OF(IHistoryService), history.ppv())) ||
        !history || FAILED(history->OpenStore(kChannel, std::to_wstring(peer).c_str(), &store)) || !store) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "no history for the chat with %llu",
                 static_cast<unsigned long long>(peer));
        return S_OK;
    }
    CComPtr<HistoryAnswer> answer(new HistoryAnswer(m_self, peer, window));
    store->QueryMsg(0, 0xFFFFFFFF, 0, answer.get());
    return S_OK;
}

HRESULT BuddyChats::Close(uint64_t peer) {
    ui::AssertUiThread("BuddyChats::Close");
    const auto it = m_windows.find(peer);
    if (it == m_windows.end()) return S_FALSE;
    // The local reference keeps the window alive past the erase. Because the entry goes first,
    // IsOpen already says no to whatever runs during Destroy.
    const CComPtr<IRDWindow> window = it->second;
    m_windows.erase(it);
    window->Destroy();
    return S_OK;
}

void BuddyChats::CloseAll() {
    while (!m_windows.empty()) Close(m_windows.begin()->first);
}

bool BuddyChats::IsOpen(uint64_t peer) const { return m_windows.count(peer) != 0; }

// Stores first and shows second, so a message that could not be saved does not appear in the
// window either. With the chat closed it is just stored, and shows at the next Open.
HRESULT BuddyChats::AddMessage(uint64_t peer, IMsgPack* pack, IMVData* data) {
    ui::AssertUiThread("BuddyChats::AddMessage");
    if (!pack || !data) return E_POINTER;
    uint32_t sender = 0;
    // A bag that names no sender counts as coming from the peer. A message of the user's own must
    // therefore carry dwSenderUin.
    if (FAILED(data->GetDWord("dwSenderUin", &sender))) sender = static_cast<uint32_t>(peer);
    const HRESULT hr = Util::Msg::SaveMsg194(kChannel, std::to_wstring(Util::Contact::GetSelfUin()).c_str(),
                                             std::to_wstring(sender).c_str(), std::to_wstring(peer).c_str(), 0, 0,
                                             pack, data, nullptr);
    if (FAILED(hr)) return hr;
    if (IsOpen(peer)) Show(peer, pack, data, true);
    return S_OK;
}

HRESULT BuddyChats::AddRichMediaMessage(uint64_t peer, uint32_t time, uint32_t random, const std::string& xml) {
    CComPtr<IMsgPack> pack;
    CComPtr<IMVData> data = NewBag(), xmlData = NewBag(), line = NewBag();
    if (FAILED(Util::Msg::CreateMsgPack(&pack))) return E_OUTOFMEMORY;
    Util::Msg::SetMsgTime(pack, time);
    Util::Msg::SetMsgRand32(pack, random);
    line->SetStr("strText", L"[shared device]");
    pack->AddElement(Util::Msg::kElementText, line);
    // The XML goes in as text because this bag is stored; ShowRichMedia parses it again for each
    // showing.
    xmlData->SetStr("strXmlText", Util::Convert::Utf8ToWS(xml).c_str());
    data->SetDWord("dwSenderUin", static_cast<uint32_t>(peer));
    data->SetDWord("dwRecieverUin", static_cast<uint32_t>(Util::Contact::GetSelfUin()));
    data->SetData("xmlData", xmlData);
    return AddMessage(peer, pack, data);
}

HRESULT BuddyChats::Write(uint64_t peer, IMsgPack* pack, IMVData* data) {
    ui::AssertUiThread("BuddyChats::Write");
    if (!pack) return E_POINTER;
    // Refused before anything is recorded, so Written holds no line for a closed chat. Lines
    // already recorded stay after the chat closes.
    if (!IsOpen(peer)) return E_FAIL;
    m_written.push_back(std::to_wstring(peer) + L": " + PackText(pack));
    Show(peer, pack, data, true);
    return S_OK;
}

// The chat must be open: m_windows[peer] would add an empty entry for an unknown peer. `data` may
// be null, and the message then shows as text.
void BuddyChats::Show(uint64_t peer, IMsgPack* pack, IMVData* data, bool isNew) {
    CComPtr<IRDElement> messages, place = NewElement(IID_OF(IRDContainer));
    if (FAILED(m_windows[peer]->FindChild(L"messages", IID_OF(IRDElement), messages.ppv())) || !place) return;
    const uint32_t time = static_cast<uint32_t>(Util::Msg::GetMsgTime(pack));
    place->SetName((L"msg_" + std::to_wstring(time) + L"_" + std::to_wstring(Util::Msg::GetMsgRand32(pack))).c_str());
    // The height is 0 until Layout measures the content.
    place->SetRect({0, 0, kWindowRect.cx, 0});
    // The container joins the window before it is filled, so a sink that is asked for rich media
    // gets a parent already in the tree.
    messages->AppendChild(place);
    if (data && data->Has("xmlData")) {
        ShowRichMedia(peer, place, pack, data, isNew);
    } else {
        CComPtr<IRDElement> text = NewElement(IID_OF(IRDText));
        text->SetName(L"text");
        text->SetText(PackText(pack).c_str());
        place->AppendChild(text);
    }
    Layout(peer);
}

void BuddyChats::ShowRichMedia(uint64_t peer, IRDElement* place, IMsgPack* pack, IMVData* data, bool isNew) {
    // Works on a copy, since "xmlData" is replaced below by an object that the byte form cannot
    // hold. The caller's bag keeps its text.
    CComPtr<IMVData> stored, custom = Copy(data);
    CComPtr<IMVXmlNode> node;
    // A bag without the XML text yields an empty string here.
    const std::string xml =
        Util::Convert::Utf8FromWS(SUCCEEDED(data->GetData("xmlData", &stored)) && stored
                                      ? Util::Data::GetMVDataStr(stored, "strXmlText").str()
                                      : std::wstring());
    if (!custom || FAILED(Util::Xml::ParseXmlNode(xml, &node)) || !node) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a rich-media message of the chat with %llu does not read",
                 static_cast<unsigned long long>(peer));
        CComPtr<IRDElement> text = NewElement(IID_OF(IRDText));
        text->SetName(L"text");
        text->SetText(kUnreadable);
        place->AppendChild(text);
        return;
    }
    CComPtr<IMVData> xmlData = NewBag(), info = NewBag(), params = NewBag();
    xmlData->SetInterface("xmlInfo", IID_OF(IMVXmlNode), node);
    // Replaces the text form in the copy, so sinks find the parsed node under "xmlInfo" and no
    // "strXmlText".
    custom->SetData("xmlData", xmlData);
    info->SetDWord("dwTime", static_cast<uint32_t>(Util::Msg::GetMsgTime(pack)));
    info->SetDWord("dwRandom", Util::Msg::GetMsgRand32(pack));
    info->SetData("pCustomData", custom);
    params->SetData("pInfoData", info);
    params->SetInt("nSource", 1);
    params->SetBool("bNewMsg", isNew);
    params->SetInterface("iFrameContainer", IID_OF(IRDElement), m_windows[peer]);
    params->SetDWord("dwChatPeerUin", static_cast<uint32_t>(peer));
    // Each subscribed sink that offers the interface is asked, and may put its element into
    // `place`. Their results are not looked at; a message that no sink takes leaves an empty
    // container of height 0.
    for (const CComPtr<IUnknown>& unknown :
         m_context->CollectSinks(IRichMediaCreateEvents::kIid, GUID_NULL, nullptr, nullptr)) {
        CComPtr<IRichMediaCreateEvents> sink;
        if (SUCCEEDED(unknown.QueryInterface(sink)) && sink) sink->OnCreateRichMedia(params, place);
    }
}

// Restacks from the top on each call, since a container's height is known only after it is filled.
// With heights 40 and 20 the containers start at 0 and 40, and a third one at 60.
void BuddyChats::Layout(uint64_t peer) {
    CComPtr<IRDElement> messages;
    if (FAILED(m_windows[peer]->FindChild(L"messages", IID_OF(IRDElement), messages.ppv())) || !messages) return;
    int32_t top = 0;
    for (uint32_t i = 0; i < messages->GetChildCount(); ++i) {
        CComPtr<IRDElement> place;
        if (FAILED(messages->GetChildAt(i, &place))) continue;
        const int32_t height = Extent(place);
        place->SetRect({0, top, kWindowRect.cx, height});
        top += height;
    }
}

void SetBuddyChats(BuddyChats* chats) { g_chats.store(chats); }

HRESULT ClickDeviceShareLink(BuddyChats& chats, uint64_t peer) {
    ui::AssertUiThread("ClickDeviceShareLink");
    // S_FALSE tells the caller to try again later, as the freshly opened window has no stored
    // messages yet.
    if (!chats.IsOpen(peer)) return chats.Open(peer) == S_OK ? S_FALSE : E_FAIL;
    for (const CComPtr<ui::Element>& window : ui::OpenWindows()) {
        CComPtr<IRDElement> link;
        // Matches the window by name, so a link in another peer's chat is not clicked.
        if (window->Name() == BuddyChats::WindowName(peer) &&
            SUCCEEDED(window->FindChild(L"oper_access", IID_OF(IRDElement), link.ppv())) && link) {
            return ui::Element::From(link)->InputClick();
        }
    }
    return E_FAIL;
}

}  // namespace host

namespace Util::ChatSession {

bool IsChatSessionOpen(uint64_t uin, uint32_t) {
    host::BuddyChats* chats = host::g_chats.load();
    return chats && chats->IsOpen(uin);
}

HRESULT WriteMsgInChatSession(uint64_t uin, uint32_t, IMsgPack* pack, uint32_t, IMVData* data, uint32_t) {
    // Reads the pointer once, so the check and the call use the same value.
    host::BuddyChats* chats = host::g_chats.load();
    return chats ? chats->Write(uin, pack, data) : E_FAIL;
}

// The output is cleared before the peer is checked, so a refused peer 0 leaves null there. On
// success the caller owns the added reference and has to release it.
HRESULT CreateChatFrameType(uint64_t peer, uint32_t, IChatFrameType** out, IMVData*) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (peer == 0) return E_INVALIDARG;
    *out = new host::ChatFrameType(peer);
    (*out)->AddRef();
    return S_OK;
}

}  // namespace Util::ChatSession
