// The host's buddy chats: a chat window per peer account ("BuddyChat_<peer>", its messages in the
// child "messages", each in a container "msg_<time>_<rand>"), whose messages live in the history's
// "buddy" conversation with the peer. Opening a chat shows the stored messages, oldest first; a
// message added while it is open shows at once. A message whose data bag carries "xmlData" is a
// rich-media message: the window asks the plug-in for its element through the rich-media creation
// event (rich_media_events.h); every other message shows the text of its pack. The data bag of a
// stored rich-media message keeps its XML as text ("xmlData" {"strXmlText"}), since the history's
// byte form holds no objects; the chat turns it into the XML node ("xmlInfo") each time it is
// shown, and a message whose XML does not read shows a placeholder line and no element.
// Also the chat-session helpers the plug-in calls (Util::ChatSession) and the chat frame type
// {4322E00D}. Main loop only; one BuddyChats per host, set with SetBuddyChats.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/msg_pack.h"
#include "platform/host/mv_data.h"
#include "platform/host/ui/ui_interfaces.h"

struct IChatFrameType : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{4322E00D-F41C-4AAE-8A4C-4E024E861C7E}");
    virtual uint64_t GetPeerUin() = 0;  // 3
    // 0 buddy, 1 group, 2 temporary buddy, 3 discussion; -1 none.
    virtual int32_t GetChatKind() = 0;  // 4
};

namespace host {

class HostContext;

class BuddyChats {
public:
    explicit BuddyChats(HostContext* context);
    ~BuddyChats();
    BuddyChats(const BuddyChats&) = delete;
    BuddyChats& operator=(const BuddyChats&) = delete;

    static std::wstring WindowName(uint64_t peer);

    // Opens the chat with `peer` and shows its stored messages (they arrive from the history on a
    // later turn of the main loop); S_FALSE when it is open already.
    HRESULT Open(uint64_t peer);
    // Closes the window (its elements, the plug-in's among them, go with it); S_FALSE when not open.
    HRESULT Close(uint64_t peer);
    bool IsOpen(uint64_t peer) const;
    // Stores a message of the chat with `peer` in the history and shows it when the chat is open.
    HRESULT AddMessage(uint64_t peer, IMsgPack* pack, IMVData* data);
    // A rich-media message that came from `peer` over the host's connection, with its XML (UTF-8):
    // stored as the chat keeps such messages (its pack says "[shared device]") and shown when open.
    HRESULT AddRichMediaMessage(uint64_t peer, uint32_t time, uint32_t random, const std::string& xml);
    // A message written into the open chat without being stored (WriteMsgInChatSession): shown, and
    // kept as "<peer>: <text>" for Written.
    HRESULT Write(uint64_t peer, IMsgPack* pack, IMVData* data);
    std::vector<std::wstring> Written() const { return m_written; }
    // Closes every window; before the main loop goes.
    void CloseAll();

private:
    class HistoryAnswer;
    void Show(uint64_t peer, IMsgPack* pack, IMVData* data, bool isNew);
    void ShowRichMedia(uint64_t peer, IRDElement* place, IMsgPack* pack, IMVData* data, bool isNew);
    void Layout(uint64_t peer);

    CComPtr<HostContext> m_context;
    // The history's answers reach the chats through it, and only while they exist.
    std::shared_ptr<BuddyChats*> m_self;
    std::map<uint64_t, CComPtr<IRDWindow>> m_windows;
    std::vector<std::wstring> m_written;
};

// The chats the chat-session helpers reach; null clears.
void SetBuddyChats(BuddyChats* chats);

// A person's step for scripted sessions: clicks the link of the first device-share card
// ("oper_access") in the chat with `peer` through the element's own input, the accept or the open
// of the share. A closed chat is opened instead and S_FALSE answered: its stored messages arrive on
// later turns of the main loop, so the step clicks again once they are there. E_FAIL when the open
// chat shows no such link. Main loop only.
HRESULT ClickDeviceShareLink(BuddyChats& chats, uint64_t peer);

}  // namespace host

namespace Util::ChatSession {
// `kind` is 0 (a buddy chat) in every call, as in the host.
bool IsChatSessionOpen(uint64_t uin, uint32_t kind);
// E_FAIL when the chat is not open. `showType`, `flag`: the host's; kept in nothing here.
HRESULT WriteMsgInChatSession(uint64_t uin, uint32_t kind, IMsgPack* pack, uint32_t showType, IMVData* data,
                              uint32_t flag);
// A buddy chat's frame type for `peer`; `reserved` is null in every call.
HRESULT CreateChatFrameType(uint64_t peer, uint32_t kind, IChatFrameType** out, IMVData* reserved);
}  // namespace Util::ChatSession
