// CNEXMsgPage: the messages tab of a device window — the conversation with one device in the
// host's conversation view. It loads the stored messages page by page (3 first, then 10, older
// ones through the check-more link at the top, no further once 101 entries show), appends new
// messages a second after they arrive, puts a time line where messages are more than a minute
// apart, makes a bubble for each message the view shows, starts and follows the downloads of their
// media, carries out the bubbles' cancel, retry and delete, and shows a guide while the
// conversation is empty. Host main thread only; every host event it hears arrives there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "devicewnd/element_event_router.h"
#include "devicewnd/msg_bubble.h"
#include "devicewnd/msg_page_events.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"

namespace devicewnd {

class CNEXMsgPage final {
public:
    static constexpr GUID kClsid = com::MakeGuid("{F7113EE2-A978-4D89-AA1E-A8A1EB081C50}");

    // The kinds of the entries, in the view's order.
    enum EntryKind : uint32_t {
        kEntryTimeLine = 0,
        kEntryBubble = 1,
        kEntryLinkFetching = 3,
        kEntryLinkMore = 4,
    };
    struct Entry {
        uint32_t kind;
        uint64_t msgId;  // 0 for items that are no message
        uint32_t tag;
    };

    CNEXMsgPage();
    ~CNEXMsgPage();
    CNEXMsgPage(const CNEXMsgPage&) = delete;
    CNEXMsgPage& operator=(const CNEXMsgPage&) = delete;

    // The main window's calls: the page's element under `parent` (made once, with the device set
    // first) with a reference for the caller; a tab change (nothing to do); the window's close.
    HRESULT CreatePage(uint64_t din, IRDElement* parent, IRDElement** out);
    void OnTabShow(uint32_t, uint32_t) {}
    void ClosePage() { Destroy(); }

    HRESULT Create(IRDElement* parent);
    void Destroy();
    IRDConversationView* GetRichEdit() const { return m_view; }
    uint64_t GetDin() const { return m_u64Din; }
    void SetDin(uint64_t din) { m_u64Din = din; }
    // A message reached the window: newer messages are fetched a second later, all at once.
    void OnNewMsg(IMVData* msg);
    void SetGuideSuppressed(bool suppressed) { m_bGuideSuppressed = suppressed; }

    void LoadHistory(bool forward);
    const std::vector<Entry>& GetEntries() const { return m_entries; }
    CNEXMsgBubble* FindBubble(uint64_t msgId) const;

    HRESULT OnCreateElement(REFGUID type, IMVData* record, IRDElement* parent);
    HRESULT OnDownloadProgress(IMVData* progress, IMVData* msg, uint64_t cookie);
    HRESULT OnDownloadComplete(IMVData* result, IMVData* msg, uint64_t cookie);
    HRESULT OnOperateBubbleMsg(uint64_t sender, IMVData* msg, uint32_t operation);
    // `msgId` in the history's form.
    HRESULT OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress);
    HRESULT OnHistoryAnswer(int32_t code, IMVData* result);
    HRESULT OnTimer(uint32_t id);
    HRESULT OnMoreClicked();

private:
    using Downloads = std::vector<std::pair<uint64_t, uint64_t>>;  // (cookie, message id), in start order
    struct Cursor {
        uint32_t time = 0xFFFFFFFF;
        uint32_t rand = 0xFFFFFFFF;
    };

    void OnHistoryResult(int32_t code, IMVData* result);
    void OnNewMsgResult(IMVData* result);
    void InsertTimeLineIfDue(uint32_t time);
    void InsertTimeLine(uint32_t time, bool top);
    void InsertItem(uint32_t kind, IMVData* record, bool top);
    CComPtr<IMVData> MakeLinkRecord(uint32_t btnType);
    void StartDownload(IMVData* msg, uint64_t msgId, bool force);
    void DeleteMsg(uint64_t msgId);
    // Cancels and forgets every download of the message (of every message when none is given).
    void CancelDownloads(std::optional<uint64_t> msgId);
    void RemoveFirstEntries(size_t count);
    void RemoveOrphanTimeLines();
    void UpdateGuide();
    HRESULT OnGuideClick(IMVData*);
    void Subscribe(bool on);

    uint64_t m_u64Din = 0;
    CComPtr<IRDElement> m_element;
    CComPtr<IRDConversationView> m_view;
    CComPtr<IRDElement> m_guideFrame, m_guideBtn;
    std::map<uint64_t, CComPtr<CNEXMsgBubble>> m_bubbles;
    Downloads m_mediaDownloads;
    Downloads m_coverDownloads;
    std::vector<Entry> m_entries;
    Cursor m_historyCursor;
    Cursor m_forwardCursor;
    uint32_t m_dwBottomTime = 0;
    bool m_bFirstPage = true;
    bool m_bFirstResult = true;
    bool m_bTimerArmable = true;
    bool m_bGuideSuppressed = false;
    bool m_bSubscribed = false;

    plugin::EventDelegateHolder<CNEXMsgPage, ConversationElementForwarder> m_elementSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, MediaDownloadForwarder> m_downloadSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, BubbleOperateForwarder> m_operateSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, PrintMsgForwarder> m_printSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, plugin::TimerForwarder> m_timerSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, MoreMsgClickForwarder> m_linkSink{this};
    plugin::EventDelegateHolder<CNEXMsgPage, HistoryAnswerForwarder> m_historySink{this};
    ElementEventRouter m_router{this};
};

}  // namespace devicewnd
