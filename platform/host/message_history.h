// The host's message history {EB53EC98}: conversations by (channel, peer text), the channels being
// "nexdevice", "buddy", "group" and "discuss". A message is a pack (msg_pack.h) and a data bag,
// addressed by (time, rand) and ordered by time, then rand, then the order of saving. Everything
// lives in one SQLite file under the host's data folder (WAL journal, one transaction per write; a
// file that is no database is moved aside, sqlite_file.h).
// A query or lookup reads its messages when it is made, so it sees every earlier write, and answers
// on the host's main loop (at once when the host has no loops): one answer for an accepted request,
// none for a refused one. The flags the callers pass as 0 or 1 are the host's own and change nothing
// here. Thread-safe: one lock over the database, and no call leaves the history while it is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"
#include "platform/host/msg_pack.h"
#include "platform/host/mv_data.h"

struct IHistoryAnswerSink : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5C0E7A3B-91D4-4F62-B8A5-0E3D6C27F9B1}");
    static constexpr int32_t kMessages = -2;
    // Code kMessages carries messages: `data` holds the arrays "pMsgPackList" (the packs, as object
    // items) and "pDataInfoList" (their data bags), in the same order.
    virtual HRESULT OnHistoryAnswer(int32_t code, IMVData* data) = 0;  // 3
};

// One conversation of the history.
struct IHistoryStore : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{8E2B4D17-6A3C-4F05-9D81-C7B2E5A04F38}");
    // `from`: low word time, high word rand, all ones the newest. `reverse` 1: the messages at or
    // before `from`, newest first; 0: at or after it, oldest first. At most `count` of them
    // (0xFFFFFFFF: all).
    virtual HRESULT QueryMsg(uint64_t from, uint32_t count, uint32_t reverse,
                             IHistoryAnswerSink* sink) = 0;  // 3
    // S_FALSE when there was no such message.
    virtual HRESULT DeleteMsg(uint32_t time, uint32_t rand, uint32_t flag) = 0;  // 4
    // Moves the conversation to a new peer text; this store then names it.
    virtual HRESULT Rename(const wchar_t* peer, uint32_t flag) = 0;  // 5
    // The messages of exactly (time, rand), answered as a query is.
    virtual HRESULT GetMsgByTime(uint32_t time, uint32_t rand, uint32_t flag1, uint32_t flag2,
                                 IHistoryAnswerSink* sink) = 0;  // 6
    // Replaces the data bag of the messages of (time, rand); E_FAIL when there is none.
    virtual HRESULT ReplaceMsgData(uint32_t time, uint32_t rand, IMVData* data, uint32_t flag) = 0;  // 7
};

struct IHistoryService : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{EB53EC98-ED11-49EE-B478-FAA157C60EA3}");
    // E_INVALIDARG for a channel the history does not keep or an empty peer.
    virtual HRESULT OpenStore(const wchar_t* channel, const wchar_t* peer, IHistoryStore** out) = 0;  // 3
};

namespace host {

class MessageHistory final : public com::HostObject<IHistoryService> {
public:
    // Opens (or creates) the history's file; null when no database can be had.
    static CComPtr<MessageHistory> Open(const std::string& path);
    ~MessageHistory() override;

    HRESULT OpenStore(const wchar_t* channel, const wchar_t* peer, IHistoryStore** out) override;
    // The save behind Util::Msg::SaveMsg194.
    HRESULT Save(const wchar_t* channel, const wchar_t* self, const wchar_t* sender, const wchar_t* peer,
                 IMsgPack* pack, IMVData* data);

    struct State;

private:
    explicit MessageHistory(std::shared_ptr<State> state) : m_pState(std::move(state)) {}
    std::shared_ptr<State> m_pState;
};

// The history SaveMsg194 writes into; the host sets it at start-up. Null clears.
void SetMessageHistory(MessageHistory* history);

}  // namespace host

namespace Util::Msg {
// Saves (pack, data) as a message of the conversation (channel, peer) at the pack's (time, rand);
// a data bag with "bReplace" true replaces the messages of that identity instead of adding one.
// `self` and `sender` are kept with the message. No caller gives a completion callback, so none is
// taken (E_INVALIDARG for one); E_UNEXPECTED when the host has no history.
HRESULT SaveMsg194(const wchar_t* channel, const wchar_t* self, const wchar_t* sender, const wchar_t* peer,
                   DWORD flag1, DWORD flag2, IMsgPack* pack, IMVData* data, IUnknown* callback);
}  // namespace Util::Msg
