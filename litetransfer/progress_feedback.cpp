/*
 * Collects the state of sessions as they are reported and turns it into answers to progress
 * queries. A query either takes its items from the remembered sessions at once, or is parked under
 * its cookie until OnGetSessionInfo brings the application's items. Both ways sort the items into
 * the query's three maps and end in Response, which trims fields the peer has already been sent,
 * cuts the list into packages and sends them. The maps are not locked, so all calls have to come
 * on one thread.
 */
#include "litetransfer/progress_feedback.h"

#include <cinttypes>

#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

using LiteTransfer::ProgressItem;

namespace {

constexpr const char* kTag = "litetransfer.progressfeedback";
constexpr size_t kMaxRemembered = 150;
constexpr size_t kMaxAnswerItems = 100;
// A threshold rather than a hard limit: the item that crosses it still goes into the package.
constexpr uint32_t kPackageBytes = 600;
constexpr uint32_t kItemBytes = 20;
constexpr uint32_t kNumberBytes = 8;

vx::strutf8 NameOf(const vx::strutf8& path) {
    vx::strutf8 name;
    LiteTransfer::GetFileName(path, name);
    return name;
}

// Drops the smallest key first, which is the oldest session as long as ids rise. With ids 1 to 151
// from one peer, id 1 goes.
template <class Map>
void TrimOldest(Map& map) {
    while (map.size() > kMaxRemembered) map.erase(map.begin());
}

}  // namespace

CProgressFeedback::CProgressFeedback(CLiteOperateCallback* op)
    : m_pHandler(new CGetSessionInfoHandler<CProgressFeedback>(this, &CProgressFeedback::OnGetSessionInfo)),
      m_pOperate(op) {}

// The handler is reference counted and handed to the operate callback, so it may outlive this
// object, to which it was given a pointer.
CProgressFeedback::~CProgressFeedback() { m_pHandler->Detach(); }

void CProgressFeedback::OnSessionEvent(CSession* session, uint64_t done) {
    const LiteTransfer::SessionKey key = LiteTransfer::KeyOf(*session);
    // Keeps the entry already there for a known key. The map holds the session itself, so a query
    // sees its status at that moment, not the one at the time of the event.
    m_mapSessions.try_emplace(key, session);
    if (done != 0) m_mapProgress[key] = done;
    TrimOldest(m_mapSessions);
    TrimOldest(m_mapProgress);
}

void CProgressFeedback::OnProgressQuery(const LiteTransfer::PeerHeader& header,
                                        const LiteTransfer::ProgressQuery& query) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnProgressQuery uint64_cookie[%" PRIu64 "], cmd[%u], infoflag[%u]",
             query.uCookie, query.dwCmd, query.dwInfoFlags);
    CProgressTask q{header, query.uCookie, query.dwCmd, query.dwInfoFlags, {}, {}, {}};
    if (q.dwCmd != 0) return;
    // Tested first, so a query with both source flags, such as kFlagEverything, goes to the
    // application. A query with neither gets no answer.
    if (q.dwInfoFlags & kFlagAskApp) {
        const uint64_t cookie = q.uCookie;
        // Parked before the application is asked, so that the answer finds it even if it comes
        // before GetSessionInfo returns.
        m_mapPending[cookie] = std::move(q);
        m_pOperate->GetSessionInfo(cookie, {}, m_pHandler.get());
    } else if (q.dwInfoFlags & kFlagFromEngine) {
        FillFromEngine(q);
        Response(q);
    }
}

void CProgressFeedback::FillFromEngine(CProgressTask& q) {
    for (const auto& [key, session] : m_mapSessions) {
        if (key.uPeer != Peer(q)) continue;
        ProgressItem item{key.uSessionID, 0, 0, session->uSrcSize, NameOf(session->strSrcPath), vx_time()};
        // An ended session is reported as ended only, never also as running.
        if (session->emTaskStatus == TaskStatus_Suc_2) {
            // Finished and ended items bypass Classify, so their uDone stays 0 and the status
            // alone tells the outcome.
            item.dwStatus = kFinished;
            q.finished[key.uSessionID] = item;
        } else if (session->emTaskStatus >= 3) {
            item.dwStatus = kEnded;
            q.ended[key.uSessionID] = item;
        } else {
            Classify(q, item);
        }
    }
}

ProgressItem CProgressFeedback::Classify(CProgressTask& q, ProgressItem item) {
    auto it = m_mapProgress.find({item.uSessionID, Peer(q)});
    if (it != m_mapProgress.end()) {
        // Progress recorded here replaces whatever the item carried, and is set before the status
        // because a missing status is derived from it: 0 becomes not started, 40 becomes running.
        item.uDone = it->second;
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnProgressQuery sessionid[%" PRIu64 "], progress[%" PRIu64 "]",
                 item.uSessionID, item.uDone);
    }
    if (item.dwStatus == 0) item.dwStatus = item.uDone == 0 ? kNotStarted : kRunning;
    if (item.dwStatus == kNotStarted || item.dwStatus == kRunning) q.running[item.uSessionID] = item;
    return item;
}

void CProgressFeedback::OnGetSessionInfo(uint64_t cookie, const LiteTransfer::ProgressItemList& items) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "OnProgressQuery ucookie[%" PRIu64 "], 上层查询返回[%zu]个", cookie,
             items.size());
    auto it = m_mapPending.find(cookie);
    if (it == m_mapPending.end()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uint64_cookie[%" PRIu64 "] can not  find", cookie);
        return;
    }
    // Taken out before answering, so a second answer with the same cookie finds nothing and is
    // ignored.
    CProgressTask q = std::move(it->second);
    m_mapPending.erase(it);
    for (const ProgressItem& item : items) {
        const uint64_t id = item.uSessionID;
        // The first item for an id wins; repeats are skipped.
        if (q.finished.count(id) || q.ended.count(id) || q.running.count(id)) continue;
        ProgressItem classified = Classify(q, item);
        // Items with a status outside 1 to 4 land in no map and are left out of the answer.
        if (classified.dwStatus == kFinished || classified.dwStatus == kEnded) q.finished[id] = classified;
    }
    Response(q);
}

void CProgressFeedback::Response(CProgressTask& q) {
    std::vector<ProgressItem> result;
    for (auto* map : {&q.running, &q.ended, &q.finished}) {
        for (auto& [id, item] : *map) {
            // Leaves only the inner loop, but the later maps then stop at their first item. Since
            // running sessions come first, finished ones are the first to be cut.
            if (result.size() == kMaxAnswerItems) break;
            // Application items may carry full paths. Shortening comes before the cost is counted,
            // so only the bare name counts.
            item.strFileName = NameOf(item.strFileName);
            result.push_back(item);
        }
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "Response ucookie[%" PRIu64 "], [%zu]个", q.uCookie, result.size());
    const bool everything = q.dwInfoFlags == kFlagEverything;
    // Has to come before the loop, so that every item below counts as new and carries all its
    // fields.
    if (everything) m_setReported.clear();

    std::vector<std::vector<ProgressItem>> packages;
    std::vector<ProgressItem> package;
    uint32_t cost = 0;
    for (size_t i = 0; i < result.size(); ++i) {
        ProgressItem& item = result[i];
        const LiteTransfer::SessionKey key{item.uSessionID, Peer(q)};
        const bool reported = m_setReported.count(key) != 0;
        cost += kItemBytes;
        // The same rule holds for size, time and name: sent the first time, later only when its
        // flag asks. A new "a.jpg" costs 20 + 8 + 8 + 5 = 41, a repeated one without flags just
        // 20.
        if (!reported || (q.dwInfoFlags & kFlagSize)) {
            cost += kNumberBytes;
        } else {
            item.uFileSize = 0;
        }
        if (!reported || (q.dwInfoFlags & kFlagTime)) {
            cost += kNumberBytes;
        } else {
            item.uTime = 0;
        }
        if (!reported || (q.dwInfoFlags & kFlagName)) {
            cost += static_cast<uint32_t>(item.strFileName.size());
        } else {
            item.strFileName.clear();
        }
        m_setReported.insert(key);
        package.push_back(std::move(item));
        // Checked after the item is added, so no package is empty and the last item closes the
        // last one. At 41 bytes each, 14 items make 574 and the fifteenth makes 615 and closes the
        // package.
        if (cost > kPackageBytes || i + 1 == result.size()) {
            packages.push_back(std::move(package));
            package.clear();
            cost = 0;
        }
    }
    // With nothing to report the peer still gets one package, empty, as 0 of 1.
    if (packages.empty()) return FillPackage(1, 0, {}, q);
    const auto count = static_cast<uint32_t>(packages.size());
    for (uint32_t i = 0; i < count; ++i) FillPackage(count, i, std::move(packages[i]), q);
}

void CProgressFeedback::FillPackage(uint32_t count, uint32_t index, std::vector<ProgressItem> items,
                                    const CProgressTask& q) {
    LiteTransfer::MsgCSBody body;
    body.uMsgType = LiteTransfer::kMsgTypeNotify;
    body.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    body.uMsgSubCmd = LiteTransfer::kSubCmdProgressAnswer;
    body.header = q.header.Swapped();
    // Filled by position, in the field order of ProgressAnswer. Count and index let the peer tell
    // when it has all the packages.
    body.progressAnswer = {q.dwCmd, q.uCookie, count, index, std::move(items)};
    m_pOperate->SendPbMsg(body, nullptr);
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "FillPackage package_count[%u], package_index[%u]个", count, index);
}
