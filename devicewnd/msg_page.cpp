/*
 * Runs the message page of one device, from stored history to the items in the host's view and
 * their downloads. LoadHistory queries the service, OnHistoryAnswer splits older from newer
 * results, and InsertItem hands each item to the view. The view asks back through OnCreateElement,
 * which makes the bubble, files it in m_bubbles and starts its downloads. m_entries mirrors the
 * view's order by tag, so insertions and removals must touch both. The download lists tie a
 * service cookie to a message id. Destroy cancels downloads and subscriptions, and Create can
 * subscribe again.
 */
#include "devicewnd/msg_page.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "devicewnd/device_message.h"
#include "devicewnd/device_message_content.h"
#include "devicewnd/element_helpers.h"
#include "devicewnd/msg_tip_bubble.h"
#include "platform/host/msg_pack.h"
#include "platform/host/mv_timer.h"
#include "platform/host/string_table.h"
#include "plugin/host_context.h"
#include "plugin/main_thread_check.h"
#include "plugin/plugin_helpers.h"
#include "plugin/plugin_log.h"
#include "plugin/wnd_mgr_interface.h"

namespace devicewnd {
namespace {

constexpr wchar_t kTagW[] = L"CNEXMsgPage";

// InsertItem stamps one of these types on an item, and OnCreateElement compares against them to
// decide which element to build.
constexpr GUID kTimeLineType = com::MakeGuid("{3ADAF36C-6609-462A-AA6C-5DE31BCEB457}");
constexpr GUID kBubbleType = com::MakeGuid("{5707CA38-8129-4303-960B-D38A9749011B}");
constexpr GUID kLinkType = com::MakeGuid("{E3EAC0F0-C837-4FD9-8E89-A5D7F9AA6D89}");

constexpr uint32_t kFirstPageSize = 3;
constexpr uint32_t kPageSize = 10;
// Older pages are asked for a few beyond the page, so the page knows whether more exist.
constexpr uint32_t kHistoryQueryCount = 13;
// Used for newer messages, where a limit could leave a gap; older ones are fetched in pages.
constexpr uint32_t kAllMessages = 0xFFFFFFFF;
constexpr uint32_t kNewer = 0;
constexpr uint32_t kOlder = 1;
// No link is offered from this many entries on; no older page is loaded from one more.
constexpr size_t kLinkLimit = 100;
constexpr size_t kEntryCap = 101;
// Messages further apart than this get a time line between them.
constexpr uint32_t kTimeLineGap = 60;
constexpr uint32_t kNewMsgTimer = 0;
constexpr uint32_t kNewMsgDelayMs = 1000;

constexpr uint32_t kFlagsTop = 0x66;
constexpr uint32_t kFlagsBottom = 0x16;
constexpr uint32_t kFlagsLink = 0x26;
constexpr int32_t kLocationTop = 1;
constexpr int32_t kLocationBottom = 2;
constexpr int32_t kChatTypeDevice = 26;

constexpr uint32_t kReportGuideShown = 134239954;
constexpr uint32_t kReportGuideClicked = 134239953;
constexpr int32_t kTabMonitor = 1;
constexpr uint32_t kEventClick = 4099;

// Voice media and the three kinds of structured media, by the business ids the file server knows.
constexpr uint32_t kBusinessVoice = 2108;
constexpr uint32_t kBusinessCover = 2155;
constexpr uint32_t kBusinessPicture = 2154;
constexpr uint32_t kBusinessVideo = 2201;
constexpr uint32_t kBusinessOther = 2251;

// Every item inserted into any message page gets the next tag.
uint32_t NextTag() {
    // One counter serves all pages, so a tag is not reused by another view. It has no lock and
    // relies on insertion happening on one thread.
    static uint32_t tag = 0;
    return ++tag;
}

uint32_t DWordOf(IMVData* record, const char* key, uint32_t fallback = 0) {
    uint32_t value = fallback;
    if (record) record->GetDWord(key, &value);
    return value;
}

// This is the key of m_bubbles. Missing fields count as 0. The history query and the print events
// use the other form of the id, hence SwapIdForm there.
uint64_t MsgIdOf(IMVData* msg) { return MakeMsgId(DWordOf(msg, kKeyTime), DWordOf(msg, kKeyRand)); }

// A path that names an existing file.
bool HasFile(IMVData* msg, const char* key) {
    const std::wstring path = Util::Data::GetMVDataStr(msg, key).str();
    // The overload with an error code reports a bad or unreachable path as "no file" instead of
    // throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(Util::Convert::Utf8FromWS(path), ec);
}

int32_t ChannelOf(IMVData* msg, const char* key) {
    // A missing key leaves kChannelNone, which becomes kChannelFileKey below, as does every value
    // other than the URL and mini file channels.
    int32_t channel = kChannelNone;
    if (msg) msg->GetInt(key, &channel);
    return channel == kChannelUrl || channel == kChannelMiniFile ? channel : kChannelFileKey;
}

uint64_t Download(IMVData* msg, int32_t channel, const char* keyName, const char* key2Name, bool force,
                  uint32_t businessId) {
    CComPtr<INEXDeviceMsgService> service;
    // The cookie is what progress and completion events are matched by, so callers file it with
    // the message id. It stays 0 when there is no service.
    uint64_t cookie = 0;
    if (!plugin::GetDeviceMsgService(service) || !service) {
        NEX_LOG(2, kTagW, L"no device message service: nothing is downloaded");
        return cookie;
    }
    ByteString key, key2;
    GetMsgKey(msg, keyName, key);
    GetMsgKey(msg, key2Name, key2);
    service->DownloadMsgMedia(msg, channel, key, key2, force ? 1 : 0, &cookie, businessId);
    return cookie;
}

// The first bubble entry of the message; null when none.
CNEXMsgPage::Entry* FindEntry(std::vector<CNEXMsgPage::Entry>& entries, uint64_t msgId) {
    // Time lines and links carry the message id 0, so the kind is compared as well. The pointer
    // refers into the vector and is valid only until the next insertion or removal.
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const CNEXMsgPage::Entry& e) { return e.kind == CNEXMsgPage::kEntryBubble && e.msgId == msgId; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

// Handlers are bound before the subscription, which covers four of the sinks. The timer, link and
// history sinks are not subscribed: they are passed directly to the timer, the link record and the
// history query.
CNEXMsgPage::CNEXMsgPage() {
    m_elementSink->Bind<0>(&CNEXMsgPage::OnCreateElement);
    m_downloadSink->Bind<1>(&CNEXMsgPage::OnDownloadProgress);
    m_downloadSink->Bind<2>(&CNEXMsgPage::OnDownloadComplete);
    m_operateSink->Bind<0>(&CNEXMsgPage::OnOperateBubbleMsg);
    m_printSink->Bind<0>(&CNEXMsgPage::OnUpdatePrintMsg);
    m_timerSink->Bind<0>(&CNEXMsgPage::OnTimer);
    m_linkSink->Bind<0>(&CNEXMsgPage::OnMoreClicked);
    m_historySink->Bind<0>(&CNEXMsgPage::OnHistoryAnswer);
    Subscribe(true);
}

CNEXMsgPage::~CNEXMsgPage() { Destroy(); }

void CNEXMsgPage::Subscribe(bool on) {
    // Makes repeated calls harmless: the constructor and Create both switch on, and Destroy may
    // run once by hand and again from the destructor.
    if (on == m_bSubscribed) return;
    m_bSubscribed = on;
    const std::pair<GUID, IUnknown*> sinks[] = {
        {IID_OF(IConversationElementEvents), m_elementSink.Sink()},
        {IID_OF(IMediaDownloadEvents), m_downloadSink.Sink()},
        {IID_OF(IBubbleOperateSink), m_operateSink.Sink()},
        {IID_OF(IPrintMsgEvents), m_printSink.Sink()},
    };
    for (const auto& [iid, sink] : sinks) {
        if (on) {
            plugin::SubscribeHostEvent(iid, GUID_NULL, nullptr, sink);
        } else {
            plugin::UnsubscribeHostEvent(iid, sink);
        }
    }
}

HRESULT CNEXMsgPage::CreatePage(uint64_t din, IRDElement* parent, IRDElement** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_element) {
        // The device must be set before Create, whose last step already queries its history. While
        // a page exists, later calls ignore device and parent and return the same element with one
        // more reference.
        SetDin(din);
        if (FAILED(Create(parent))) return E_FAIL;
    }
    *out = m_element;
    (*out)->AddRef();
    return S_OK;
}

HRESULT CNEXMsgPage::Create(IRDElement* parent) {
    plugin::CheckOnMainThread("UI", "CNEXMsgPage::Create");
    Subscribe(true);
    CMVStringW path;
    MakeXtmlPath(path);
    const std::wstring full = path.str() + L"NEX.xml|PageMsg";
    if (FAILED(CreateElementFromXtml(full.c_str(), m_element, parent))) {
        NEX_LOG(2, kTagW, L"no page from %ls", full.c_str());
        return E_FAIL;
    }
    // A layout without this view still gives a page, but nothing is shown on it: InsertItem and
    // OnHistoryResult return at once while m_view is null.
    if (FindChildElement(m_element, L"NEXMsgRichEdit", m_view)) {
        m_view->SetViewOption(0, false);
        m_view->SetViewOption(1, true);
    }
    FindChildElement(m_element, L"GuideFrame", m_guideFrame);
    if (FindChildElement(m_element, L"GuideBtn", m_guideBtn)) {
        m_router.Register(m_guideBtn, kEventClick,
                          ElementEventRouter::ShortHandler([this](IMVData* record) { return OnGuideClick(record); }));
    }
    // Comes last because the answer is inserted into m_view and may switch the guide frame, both
    // of which must have been looked up by then.
    LoadHistory(false);
    return S_OK;
}

void CNEXMsgPage::Destroy() {
    // The timer goes first, so that no pending tick starts a history load for a page being taken
    // down.
    MVTimer::EraseTimerCallback(m_timerSink.Sink(), kNewMsgTimer);
    m_router.Clear();
    // The member is emptied before the element is destroyed, so a nested call to Destroy finds
    // nothing left to destroy.
    if (CComPtr<IRDElement> element = std::exchange(m_element, nullptr)) element->Destroy();
    m_view.Release();
    m_guideFrame.Release();
    m_guideBtn.Release();
    Subscribe(false);
    // A download that outlived its window would still complete, and write into the stored message,
    // for a conversation nobody shows.
    CancelDownloads(std::nullopt);
    m_bubbles.clear();
    m_entries.clear();
}

// The pointer is borrowed from the map. A caller that goes on to erase the map entry must hold its
// own reference, as DeleteMsg does.
CNEXMsgBubble* CNEXMsgPage::FindBubble(uint64_t msgId) const {
    const auto it = m_bubbles.find(msgId);
    return it == m_bubbles.end() ? nullptr : it->second.get();
}

// The message passed in is not used; the timer's forward load fetches it from the history. The
// first message starts the delay and later ones do not extend it, so five messages within a second
// cause one query. If the timer cannot be set, the next message tries again.
void CNEXMsgPage::OnNewMsg(IMVData*) {
    if (!m_bTimerArmable) return;
    if (SUCCEEDED(MVTimer::SetTimeout(kNewMsgDelayMs, m_timerSink.Sink(), kNewMsgTimer))) m_bTimerArmable = false;
}

HRESULT CNEXMsgPage::OnTimer(uint32_t id) {
    if (id != kNewMsgTimer) return S_FALSE;
    // Re-armed before the load, so a message that arrives while loading starts a new delay and is
    // not missed.
    m_bTimerArmable = true;
    LoadHistory(true);
    return S_OK;
}

HRESULT CNEXMsgPage::OnMoreClicked() {
    LoadHistory(false);
    return S_OK;
}

void CNEXMsgPage::LoadHistory(bool forward) {
    if (!forward) {
        // The first entry is the link that was clicked; on the very first load the list is empty
        // and nothing happens. With 101 entries or more left, the page stays without a link.
        // Otherwise a fetching link takes the top place, where OnHistoryResult expects it.
        RemoveFirstEntries(1);
        if (m_entries.size() >= kEntryCap) return;
        InsertItem(kEntryLinkFetching, MakeLinkRecord(1), true);
    }
    CComPtr<INEXDeviceMsgService> service;
    if (!plugin::GetDeviceMsgService(service) || !service) {
        NEX_LOG(2, kTagW, L"no device message service: no history for %llu", static_cast<unsigned long long>(m_u64Din));
        return;
    }
    if (forward && m_forwardCursor.time != 0xFFFFFFFF) {
        // From the start of the last shown message's second: a message of that second can sort
        // before it by its random number. What is shown already is skipped.
        service->GetMsgHistory(m_u64Din, SwapIdForm(MakeMsgId(m_forwardCursor.time, 0)), kAllMessages, kNewer,
                               m_historySink.Sink());
    } else {
        // Goes back from the history cursor, 13 messages at most. A forward load comes here too
        // while the forward cursor's time is still 0xFFFFFFFF.
        service->GetMsgHistory(m_u64Din, SwapIdForm(MakeMsgId(m_historyCursor.time, m_historyCursor.rand)),
                               kHistoryQueryCount, kOlder, m_historySink.Sink());
    }
}

HRESULT CNEXMsgPage::OnHistoryAnswer(int32_t code, IMVData* result) {
    // An answer that does not state its direction counts as older history, and so does a null
    // result, because only OnHistoryResult deals with failures.
    bool reverse = true;
    if (result) result->GetBool(kKeyGetMsgReverse, &reverse);
    if (result && !reverse) {
        OnNewMsgResult(result);
    } else {
        OnHistoryResult(code, result);
    }
    return S_OK;
}

void CNEXMsgPage::OnHistoryResult(int32_t code, IMVData* result) {
    if (!m_view) return;
    CComPtr<IMVArray> messages;
    // On failure the fetching link is taken away and no new one is offered. The guide appears if
    // that leaves the view empty.
    if (code != IHistoryAnswerSink::kMessages || !result) {
        NEX_LOG(2, kTagW, L"older history of %llu failed (%d)", static_cast<unsigned long long>(m_u64Din), code);
        RemoveFirstEntries(1);
        UpdateGuide();
        return;
    }
    result->GetArray(kKeyHistoryDataArray, &messages);
    const uint32_t count = messages ? messages->GetCount() : 0;
    // An empty first answer leaves the flag set. A later empty answer runs on: the link is
    // removed, nothing is inserted and no new link appears, which ends the paging.
    if (m_bFirstResult) {
        if (count == 0) {
            RemoveFirstEntries(1);
            UpdateGuide();
            return;
        }
        m_bFirstResult = false;
    }
    // The link has to go before the scroll range is measured, or its height would be counted in
    // maxBefore and shift the restored position.
    RemoveFirstEntries(1);
    int32_t minBefore = 0, maxBefore = 0;
    m_view->GetScrollRange(&minBefore, &maxBefore);
    const int32_t posBefore = m_view->GetScrollPos();
    m_view->SuspendRedraw();

    const uint32_t pageSize = m_bFirstPage ? kFirstPageSize : kPageSize;
    uint32_t n = 0, groupTime = 0, shownTime = 0, lastInserted = 0;
    bool inserted = false, more = false;
    for (uint32_t i = 0; i < count; ++i) {
        // Messages that are already shown count towards the page, unreadable items do not. With 13
        // messages and a page of 10, the eleventh is not inserted; it only proves that more exist.
        if (n >= pageSize) {
            more = true;
            break;
        }
        CComPtr<IMVData> msg;
        if (FAILED(messages->GetItem(i, &msg)) || !msg) continue;
        const uint32_t time = DWordOf(msg, kKeyTime), rand = DWordOf(msg, kKeyRand);
        if (m_bFirstPage) m_forwardCursor = {time, rand};
        if (!m_bubbles.count(MakeMsgId(time, rand))) {
            if (groupTime == 0) {
                shownTime = groupTime = time;
            } else if (time < groupTime && groupTime - time > kTimeLineGap) {
                // The line goes in before the current message, with the time of the oldest message
                // of the group just finished. For 1000, 990 and 900 the third lies 100 below
                // groupTime, so a line for 990 is put above the 990 message and the 900 message
                // above that line.
                InsertTimeLine(shownTime, true);
                groupTime = 0;
            } else {
                shownTime = time;
            }
            InsertItem(kEntryBubble, msg, true);
            inserted = true;
            lastInserted = time;
        }
        // The cursor moves only when the page is full, to its last message, where the next older
        // query begins. A shorter answer leaves it alone, and then no link is offered either.
        if (++n >= pageSize) m_historyCursor = {time, rand};
    }
    // The oldest group has no older message to trigger its line, so it gets one here, above the
    // last bubble inserted.
    if (inserted) InsertTimeLine(lastInserted, true);
    // Inserted last so that it becomes the first entry, the one LoadHistory removes on a click.
    if (count > 0 && more && m_entries.size() < kLinkLimit) InsertItem(kEntryLinkMore, MakeLinkRecord(2), true);

    int32_t minAfter = 0, maxAfter = 0;
    m_view->GetScrollRange(&minAfter, &maxAfter);
    // Keeps the visible messages in place while others are added above. With a range of 500, a
    // position of 40 and a new range of 900, the position becomes 900 - 500 + 40 = 440. On an
    // empty page both old values are 0 and the view ends at the bottom.
    m_view->SetScrollPos(std::max(0, maxAfter - maxBefore + posBefore));
    m_view->ResumeRedraw();
    m_bFirstPage = false;
    UpdateGuide();
}

void CNEXMsgPage::OnNewMsgResult(IMVData* result) {
    CComPtr<IMVArray> messages;
    if (result) result->GetArray(kKeyHistoryDataArray, &messages);
    for (uint32_t i = 0; messages && i < messages->GetCount(); ++i) {
        CComPtr<IMVData> msg;
        if (FAILED(messages->GetItem(i, &msg)) || !msg) continue;
        const uint32_t time = DWordOf(msg, kKeyTime);
        // Moves on for messages already shown as well, so the next forward query starts from the
        // last message of this answer and not from an older one.
        m_forwardCursor = {time, DWordOf(msg, kKeyRand)};
        if (m_bubbles.count(MsgIdOf(msg))) continue;
        // Both are appended at the bottom, so the line must come before the bubble it belongs to.
        InsertTimeLineIfDue(time);
        InsertItem(kEntryBubble, msg, false);
    }
    UpdateGuide();
}

// Measured from the last line added at the bottom, not from the last message: after a line at
// 1000, a message at 1060 gets none and one at 1061 does. Lines inserted at the top do not change
// m_dwBottomTime.
void CNEXMsgPage::InsertTimeLineIfDue(uint32_t time) {
    // A time at or before the last line counts as due-less too.
    if (m_dwBottomTime != 0 && time <= m_dwBottomTime + kTimeLineGap) return;
    m_dwBottomTime = time;
    InsertTimeLine(time, false);
}

void CNEXMsgPage::InsertTimeLine(uint32_t time, bool top) {
    CComPtr<IMVData> record;
    if (FAILED(Util::Data::CreateMVData(&record)) || !record) return;
    record->SetStr("cInfoText", std::to_wstring(time).c_str());
    // Type 0 makes the tip format the seconds as a time; with another type it would leave its text
    // alone.
    record->SetInt("nInfoType", 0);
    InsertItem(kEntryTimeLine, record, top);
}

// Button type 1 marks the link shown while fetching, 2 the one that offers more. A click comes
// back through m_linkSink to OnMoreClicked. A null record from a failed creation is ignored by
// InsertItem.
CComPtr<IMVData> CNEXMsgPage::MakeLinkRecord(uint32_t btnType) {
    CComPtr<IMVData> record;
    if (FAILED(Util::Data::CreateMVData(&record)) || !record) return record;
    record->SetDWord("nBtnType", btnType);
    record->SetBool("bHiddenInMsgMgr", true);
    record->SetInt("nChatType", kChatTypeDevice);
    record->SetStr("key", std::to_wstring(m_u64Din).c_str());
    record->SetInterface("pMoreMsgBtnClickedCallBack", IID_OF(IMoreMsgBtnClickedCallBack), m_linkSink.Sink());
    record->SetStr("strMoreMsgBtnLinkText",
                   MVLoadString(L"IDS_NEX_CHECKMORE", plugin::GetPluginModuleName().c_str()).c_str());
    return record;
}

void CNEXMsgPage::InsertItem(uint32_t kind, IMVData* record, bool top) {
    if (!m_view || !record) return;
    const bool link = kind == kEntryLinkFetching || kind == kEntryLinkMore;
    const uint32_t flags = link ? kFlagsLink : top ? kFlagsTop : kFlagsBottom;
    // Links go to the top whatever the caller passes; other items follow the flag.
    const int32_t location = link || top ? kLocationTop : kLocationBottom;
    CComPtr<IMVData> insertion, ext, data, layout, fields, format;
    CComPtr<IMsgPack> pack;
    // All bags are made before anything is filled in or inserted, so a failure leaves both the
    // view and m_entries unchanged.
    if (FAILED(Util::Data::CreateMVData(&insertion)) || FAILED(Util::Data::CreateMVData(&ext)) ||
        FAILED(Util::Data::CreateMVData(&data)) || FAILED(Util::Data::CreateMVData(&layout)) ||
        FAILED(Util::Data::CreateMVData(&fields)) || FAILED(Util::Msg::CreateMsgPack(&pack))) {
        NEX_LOG(2, kTagW, L"an item of kind %u was not inserted", kind);
        return;
    }
    const uint32_t tag = NextTag();
    insertion->SetInt("nInsertLocation", location);
    ext->SetDWord("dwTagID", tag);
    insertion->SetData("MsgDataExt", ext);
    insertion->SetData("iMsgData", data);
    Util::Msg::CharFormatRichEdit charFormat;
    charFormat.dwMask = 0xE0000000;  // colour, size, face
    charFormat.yHeight = 90;
    charFormat.crTextColor = 0xFFFFFF;
    if (SUCCEEDED(Util::Msg::ConvertCharFormatRichEditToMsgPack(charFormat, &format))) pack->SetCharFormat(format);
    layout->SetBool("bAutoWidth", false);
    layout->SetBool("bWidthAsRichEdit", true);
    fields->SetData("pLayout", layout);
    uint64_t msgId = 0;
    GUID type = kLinkType;
    if (kind == kEntryBubble) {
        // The device id is written into the message record itself, because OnCreateElement later
        // checks it to refuse another device's message.
        record->SetUInt64("U64DIN", m_u64Din);
        type = kBubbleType;
        msgId = MsgIdOf(record);
    } else if (kind == kEntryTimeLine) {
        type = kTimeLineType;
    }
    Util::Msg::SetCustomElementType(fields, type, plugin::GetPluginModuleName().c_str(), record);
    pack->AddElement(Util::Msg::kElementCustom, fields);
    insertion->SetInterface("iMsgPack", IID_OF(IMsgPack), pack);
    m_view->InsertItem(insertion, flags);
    // m_entries has to repeat the view's order, since removal of the first entry and the search
    // for orphaned time lines go by position. Only bottom items scroll the view; for items at the
    // top OnHistoryResult restores the position.
    if (location == kLocationTop) {
        m_entries.insert(m_entries.begin(), Entry{kind, msgId, tag});
    } else {
        m_view->ScrollToEnd();
        m_entries.push_back(Entry{kind, msgId, tag});
    }
}

HRESULT CNEXMsgPage::OnCreateElement(REFGUID type, IMVData* record, IRDElement* parent) {
    if (!record || !parent) return E_INVALIDARG;
    // Every page hears every view's requests: only our own view's items are ours to make (time
    // lines and links carry no device to tell them apart).
    CComPtr<IRDElement> frame;
    record->GetInterface("iFrameContainer", IID_OF(IRDElement), frame.ppv());
    if (!m_view || GetElementIdentity(frame) != GetElementIdentity(m_view)) return S_FALSE;
    if (type == kLinkType) {
        CComPtr<IHistoryLinkMaker> maker;
        CComPtr<IMVData> info;
        record->GetData("pInfoData", &info);
        if (!plugin::HostCreateObject(IID_OF(IHistoryLinkMaker), maker) || !maker) {
            NEX_LOG(2, kTagW, L"the host makes no history links");
            return E_FAIL;
        }
        return maker->CreateLink(parent, info);
    }
    if (type == kTimeLineType) {
        CComPtr<CNEXTipBubble> tip(new CNEXTipBubble);
        return tip->Create(parent, record);
    }
    if (type != kBubbleType) return S_FALSE;
    int32_t source = 0;
    record->GetInt("nSource", &source);
    // A record without "nSource" gives 0 and is refused. S_FALSE means "not handled here", in
    // contrast to E_FAIL for an item of this page that could not be built.
    if (source != 1 && source != 2) return S_FALSE;
    CComPtr<IMVData> msg;
    uint64_t din = 0;
    if (FAILED(record->GetData("pInfoData", &msg)) || !msg || FAILED(msg->GetUInt64("U64DIN", &din)) ||
        din != m_u64Din)
        return S_FALSE;  // another device's message
    CComPtr<CNEXMsgBubble> bubble(new CNEXMsgBubble);
    bubble->SetFrameContainer(frame);
    bubble->SetPeerUin(m_u64Din);
    if (FAILED(bubble->Create(parent, msg))) return E_FAIL;
    const uint64_t msgId = MsgIdOf(msg);
    // The bubble must be in the map before StartDownload, which looks it up there to announce a
    // voice download. An element made again for the same message replaces the earlier bubble.
    m_bubbles[msgId] = bubble;
    StartDownload(msg, msgId, false);
    return S_OK;
}

void CNEXMsgPage::StartDownload(IMVData* msg, uint64_t msgId, bool force) {
    CNEXMsgBubble* bubble = FindBubble(msgId);
    switch (DWordOf(msg, kKeyType)) {
        case kMsgTypeAudio:
            // A file already on disk ends the matter even when force is set; that flag is only
            // passed on to the service.
            if (HasFile(msg, kKeyAudioFilePath)) return;
            m_mediaDownloads.emplace_back(Download(msg, ChannelOf(msg, kKeyChannelType), kKeyAudioFileKey,
                                                   kKeyAudioFileKey2, force, kBusinessVoice),
                                          msgId);
            if (bubble) bubble->NotifyDownloadStart();
            return;
        case kMsgTypeStruct: {
            // Cover and media are checked separately, so one message can have no, one or two
            // downloads running, each with its own cookie in its own list.
            if (!HasFile(msg, kKeyCoverFilePath)) {
                m_coverDownloads.emplace_back(Download(msg, ChannelOf(msg, kKeyCoverChanelType), kKeyCoverFileKey,
                                                       kKeyCoverFileKey2, force, kBusinessCover),
                                              msgId);
            }
            if (!HasFile(msg, kKeyMediaFilePath)) {
                const uint32_t dataType = DWordOf(msg, kKeyDatatype);
                const uint32_t business = dataType == kDataTypePicture ? kBusinessPicture
                                          : dataType == kDataTypeVideo ? kBusinessVideo
                                                                       : kBusinessOther;
                m_mediaDownloads.emplace_back(Download(msg, ChannelOf(msg, kKeyMediaChanelType), kKeyMediaFileKey,
                                                       kKeyMediaFileKey2, force, business),
                                              msgId);
            }
            return;
        }
        default:
            return;
    }
}

HRESULT CNEXMsgPage::OnDownloadProgress(IMVData* progress, IMVData* msg, uint64_t cookie) {
    uint64_t sender = 0;
    // A message that names another sender belongs to another page. Without a message or a sender
    // the cookie alone decides.
    if (msg && SUCCEEDED(msg->GetUInt64(kKeySendUin, &sender)) && sender != m_u64Din) return S_FALSE;
    const auto it = std::find_if(m_mediaDownloads.begin(), m_mediaDownloads.end(),
                                 [&](const auto& d) { return d.first == cookie; });
    // Only media downloads are searched, so the progress of a cover is answered with S_FALSE and
    // never reaches the bubble.
    if (it == m_mediaDownloads.end()) return S_FALSE;
    if (CComPtr<CNEXMsgBubble> bubble = FindBubble(it->second)) bubble->OnProgress(progress, false);
    return S_OK;
}

HRESULT CNEXMsgPage::OnDownloadComplete(IMVData* result, IMVData* msg, uint64_t cookie) {
    uint64_t sender = 0;
    if (msg && SUCCEEDED(msg->GetUInt64(kKeySendUin, &sender)) && sender != m_u64Din) return S_FALSE;
    auto byCookie = [&](const auto& d) { return d.first == cookie; };
    // A completion whose bubble is gone (or whose download was cancelled) is dropped here.
    if (const auto cover = std::find_if(m_coverDownloads.begin(), m_coverDownloads.end(), byCookie);
        cover != m_coverDownloads.end()) {
        // The bubble is fetched before the erase, which invalidates the iterator. The pair is gone
        // before the bubble is told, so a second completion with the same cookie finds nothing and
        // just returns S_OK.
        CComPtr<CNEXMsgBubble> bubble = FindBubble(cover->second);
        m_coverDownloads.erase(cover);
        if (bubble) {
            bubble->OnOperateResult(result, true);
            return S_OK;
        }
    }
    if (const auto media = std::find_if(m_mediaDownloads.begin(), m_mediaDownloads.end(), byCookie);
        media != m_mediaDownloads.end()) {
        CComPtr<CNEXMsgBubble> bubble = FindBubble(media->second);
        m_mediaDownloads.erase(media);
        if (bubble) bubble->OnOperateResult(result, false);
    }
    return S_OK;
}

HRESULT CNEXMsgPage::OnUpdatePrintMsg(uint64_t din, uint64_t msgId, uint32_t status, uint32_t progress) {
    if (din != m_u64Din) return S_FALSE;
    // Print events carry the message id in the other form, so it is swapped to match the keys of
    // m_bubbles.
    if (CComPtr<CNEXMsgBubble> bubble = FindBubble(SwapIdForm(msgId)))
        bubble->UpdateStatus(static_cast<int32_t>(status), static_cast<int32_t>(progress));
    return S_OK;
}

HRESULT CNEXMsgPage::OnOperateBubbleMsg(uint64_t sender, IMVData* msg, uint32_t operation) {
    if (sender != m_u64Din || !msg) return S_FALSE;
    const uint64_t msgId = MsgIdOf(msg);
    CComPtr<CNEXMsgBubble> bubble = FindBubble(msgId);
    switch (operation) {
        case OperateMsgType_Del:
            DeleteMsg(msgId);
            return S_OK;
        case OperateMsgType_Cancel: {
            // The icon appears even if no media download is found. Only the media download is
            // cancelled here; one for the cover goes on.
            if (bubble) bubble->ShowErrorIcon(true);
            const auto it = std::find_if(m_mediaDownloads.begin(), m_mediaDownloads.end(),
                                         [&](const auto& d) { return d.second == msgId; });
            if (it != m_mediaDownloads.end()) {
                // The cookie is copied and the pair erased before the service is called, so a
                // completion raised by the cancel finds no pair to act on.
                const uint64_t cookie = it->first;
                m_mediaDownloads.erase(it);
                CComPtr<INEXDeviceMsgService> service;
                if (plugin::GetDeviceMsgService(service) && service) service->CancelDownload(cookie);
            }
            return S_OK;
        }
        case OperateMsgType_Download:
            // Force is true because the user asked for it. The error icon is cleared afterwards,
            // whether or not a download was needed.
            StartDownload(msg, msgId, true);
            if (bubble) bubble->ShowErrorIcon(false);
            return S_OK;
        default:
            return S_FALSE;
    }
}

// Without an id every download of the page is cancelled, otherwise the media and the cover of that
// one message. Pairs are dropped even when there is no service to tell.
void CNEXMsgPage::CancelDownloads(std::optional<uint64_t> msgId) {
    CComPtr<INEXDeviceMsgService> service;
    plugin::GetDeviceMsgService(service);
    for (Downloads* list : {&m_mediaDownloads, &m_coverDownloads}) {
        std::erase_if(*list, [&](const auto& d) {
            if (msgId && d.second != *msgId) return false;
            if (service) service->CancelDownload(d.first);
            return true;
        });
    }
}

void CNEXMsgPage::DeleteMsg(uint64_t msgId) {
    if (!m_view) return;
    // Its downloads go first: a completion must find no bubble to report to.
    CancelDownloads(msgId);
    // This reference keeps the bubble alive to the end of the method, while the map entry and the
    // view's item are removed.
    CComPtr<CNEXMsgBubble> bubble = FindBubble(msgId);
    m_bubbles.erase(msgId);
    if (Entry* entry = FindEntry(m_entries, msgId)) {
        const uint32_t tag = entry->tag;
        m_entries.erase(m_entries.begin() + (entry - m_entries.data()));
        m_view->DeleteItemByTag(tag);
    }
    CComPtr<INEXDeviceMsgService> service;
    // The stored message is deleted even when no entry for it was on the page.
    if (plugin::GetDeviceMsgService(service) && service) service->DeleteMsg(m_u64Din, msgId, 0);
    RemoveOrphanTimeLines();
    UpdateGuide();
}

void CNEXMsgPage::RemoveOrphanTimeLines() {
    for (size_t i = 0; i < m_entries.size();) {
        // A time line is kept only while something other than a time line follows it. If the
        // bubble between T1 and T2 is deleted, T1 is followed by T2 and goes. The index stays put
        // after a removal because the next entry has moved into its place, so two lines at the end
        // are both removed.
        const bool orphan = m_entries[i].kind == kEntryTimeLine &&
                            (i + 1 == m_entries.size() || m_entries[i + 1].kind == kEntryTimeLine);
        if (!orphan) {
            ++i;
            continue;
        }
        const uint32_t tag = m_entries[i].tag;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (m_view) m_view->DeleteItemByTag(tag);
    }
}

void CNEXMsgPage::RemoveFirstEntries(size_t count) {
    // Clamped, so asking for one entry of an empty page removes nothing. Whatever stands first is
    // removed without a look at its kind; callers rely on that being the link.
    count = std::min(count, m_entries.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t tag = m_entries.front().tag;
        m_entries.erase(m_entries.begin());
        if (m_view) m_view->DeleteItemByTag(tag);
    }
    RemoveOrphanTimeLines();
}

void CNEXMsgPage::UpdateGuide() {
    // Without a view the page does not count as empty, so the guide stays hidden. Guide and view
    // are never both made visible here.
    const bool empty = m_view && m_view->GetInsertedItemCount() == 0;
    const bool show = empty && !m_bGuideSuppressed;
    if (m_guideFrame) m_guideFrame->SetVisible(show);
    if (m_view) m_view->SetVisible(!show);
    if (show) plugin::ReportDeviceEvent(m_u64Din, kReportGuideShown, 0, CMVBSTR(L""));
}

HRESULT CNEXMsgPage::OnGuideClick(IMVData*) {
    CComPtr<INEXWndMgr> mgr;
    CComPtr<IMVData> tab;
    if (plugin::GetWndMgr(mgr) && mgr && SUCCEEDED(Util::Data::CreateMVData(&tab)) && tab) {
        // Asks for tab 1, whereas a click on a camera's tray notice asks for tab 0 under the same
        // key. The click is reported even if the window could not be opened.
        tab->SetInt("nTabBtnType", kTabMonitor);
        mgr->OpenWindow(m_u64Din, tab, 0);
    }
    plugin::ReportDeviceEvent(m_u64Din, kReportGuideClicked, 0, CMVBSTR(L""));
    return S_OK;
}

}  // namespace devicewnd
