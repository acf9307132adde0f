/*
 * Tracks file transfers with peers from the first send request or incoming notice to the reported
 * end, and turns them into queued tasks. Sessions and groups live in two maps keyed by id and
 * peer; the peer comes from the message header, so a session's header must be filled before it
 * joins a group. A request or notice registers the session, pushes LAN or file-server tasks and
 * kicks the queue, and the session events then feed the listener, the progress feedback and the
 * group's completion check. No lock guards the maps; the entry points check that they run on the
 * manager's task. Timers close groups that stay incomplete and forget sessions that have gone
 * quiet.
 */
#include "litetransfer/transfer_mgr.h"

#include <algorithm>
#include <cinttypes>
#include <string>

#include "litetransfer/lt_thread_check.h"
#include "litetransfer/session_ids.h"
#include "litetransfer/tasks/nfc_download_task.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/task.h"

using LiteTransfer::GroupKey;
using LiteTransfer::LanEndpoint;
using LiteTransfer::PeerHeader;
using LiteTransfer::SessionKey;

namespace {

constexpr const char* kTag = "litetransfer.Session";

// Only the file types whose bit is set are sent as a group: type 1.
constexpr uint32_t kGroupableTypes = 1u << 1;
constexpr uint32_t kMaxNumberedName = 512;
constexpr uint32_t kTimerForget = 0;  // group timers count from 1
// A twin that comes while its refused offer still waits must find the session.
static_assert(CTransferMgr::kForgetAfterMs >= CNFCDownloadTask::kWaitTwinMs);

// File-control operators.
enum : uint32_t {
    // Cancel, send-again and group-again are both sent and obeyed by this side; the two done
    // operators are handled here on receipt.
    kOpCancel = 3,
    kOpSendAgain = 5,
    kOpThumbDone = 6,
    kOpFileDone = 7,
    kOpGroupAgain = 8,
};

// The bound comes first because shifting a 32-bit value by 32 or more is undefined. With the mask
// at 2, type 1 gives 2 >> 1 & 1 = 1 and passes, while type 3 gives 0.
bool IsGroupable(uint32_t fileType) { return fileType < 32 && (kGroupableTypes >> fileType & 1) != 0; }

// Failures are left out on purpose of the result: resending and receiving again pick up sessions
// by this test, so a file that failed is not restarted with its group.
bool IsCancelled(uint32_t status) {
    return status == TaskStatus_Cancel_32 || status == TaskStatus_CancelAccount_8 ||
           status == TaskStatus_CancelRemote_11;
}

// The type comes from the peer, so a value outside the known set is stored as 0 instead of being
// passed on.
uint32_t MapFileType(uint32_t type) {
    return type == 1 || type == 2 || type == 3 || type == LiteTransfer::kFileTypeMemory ? type : 0;
}

// A LAN download needs address, port, token and notify part together; RecvFile queues no LAN task
// when one of them is missing.
bool IsComplete(const LanEndpoint& e) {
    return e.dwIP != 0 && e.wPort != 0 && !e.bufTokenKey.IsEmpty() && !e.bufNotifyPart.IsEmpty();
}

// Channel type is a bit set: bit 0 allows the LAN, bit 1 the file server, and 0 allows both. So 1
// is LAN alone, 2 is file server alone, and 3 acts like 0.
bool HasLan(uint32_t channelType) { return channelType == 0 || (channelType & 1) != 0; }
bool HasFtn(uint32_t channelType) { return channelType == 0 || (channelType & 2) != 0; }

// A group of size 0 or 1 is no group; an index beyond the group is the first place.
void NormalizeGroupInfo(uint32_t& id, uint32_t& size, uint32_t& index, uint32_t& batch) {
    // A group id with size 1 is cleared to zeros, so JoinGroup registers nothing for it. With size
    // 3, index 2 stays and index 3 becomes 0.
    if (id == 0 || size <= 1) {
        id = size = index = 0;
    } else if (size <= index) {
        index = 0;
    }
    // Batches are ordered by clock seconds, so a notice without one counts as sent now and ranks
    // after cancels made earlier.
    if (batch == 0) batch = LiteTransfer::ClockSeconds();
}

// File-server items carry no address; the empty endpoint lets one template serve both item kinds
// and makes IsComplete fail for them.
LanEndpoint EndpointOf(const LiteTransfer::FtnNotifyItem&) { return {}; }
LanEndpoint EndpointOf(const LiteTransfer::NfcNotifyItem& item) {
    return {item.bufTokenKey, item.bufNotify, item.dwIP, static_cast<uint16_t>(item.dwPort)};
}

}  // namespace

ITransferMgr* CreateTransferMgr(CVXTaskBase* task, CLiteOperateCallback* op,
                                CLiteListenerCallback* listener) {
    return new CTransferMgr(task, op, listener, CreateTransferTaskFactory());
}

// The task manager reports to this object from here on, which is why the destructor has to clear
// that listener again.
CTransferMgr::CTransferMgr(CVXTaskBase* task, CLiteOperateCallback* op, CLiteListenerCallback* listener,
                           std::unique_ptr<ITransferTaskFactory> factory)
    : CVXTimer(0, task),
      m_pTask(task),
      m_pThumbHandler(new CGetFileHandler<CTransferMgr>(this, &CTransferMgr::OnGetThumbFilePath)),
      m_pTaskMgr(new CTaskMgr(task)),
      m_pOperate(op),
      m_pListener(listener),
      m_pFactory(std::move(factory)) {
    m_pTaskMgr->SetListener(this);
}

// Timers, task events and thumbnail answers can each call back into this object, so all three are
// cut before the members are destroyed.
CTransferMgr::~CTransferMgr() {
    KillTimer(-1);
    m_pTaskMgr->ClearListener();
    m_pThumbHandler->Detach();  // the operate relay may still hold it for a late answer
}

void CTransferMgr::CheckOnTask() const { CheckOnLTTask(m_pTask); }

// ---- Registries ----

CSession* CTransferMgr::FindSession(const SessionKey& key) const {
    auto it = m_mapSessions.find(key);
    return it == m_mapSessions.end() ? nullptr : it->second.get();
}

CGroup* CTransferMgr::FindGroup(const GroupKey& key) const {
    auto it = m_mapGroups.find(key);
    return it == m_mapGroups.end() ? nullptr : it->second.group.get();
}

// Id 0 means "no group" and is refused before the lookup, so callers may pass the key of an
// ungrouped session. The pointer is good until ForgetEndedSessions erases the entry.
CTransferMgr::GroupEntry* CTransferMgr::FindGroupEntry(const GroupKey& key) {
    if (key.dwGroupID == 0) return nullptr;
    auto it = m_mapGroups.find(key);
    return it == m_mapGroups.end() ? nullptr : &it->second;
}

// Keys sort by session id and then by peer, so starting at peer 0 visits every holder of this id.
// If (7, 100) is registered, asking for (7, 200) returns true and asking for (7, 100) returns
// false.
bool CTransferMgr::IdTakenByOtherPeer(const SessionKey& key) const {
    auto it = m_mapSessions.lower_bound({key.uSessionID, 0});
    for (; it != m_mapSessions.end() && it->first.uSessionID == key.uSessionID; ++it) {
        if (it->first.uPeer != key.uPeer) return true;
    }
    return false;
}

// Finds the session or registers a new one. A session id belongs to one peer at a time, so a
// request that names another peer's id gets an empty reference, which callers must test before
// use.
CRefPtr<CSession> CTransferMgr::GetOrCreateSession(const SessionKey& key) {
    if (CSession* found = FindSession(key)) return CRefPtr<CSession>(found);
    if (IdTakenByOtherPeer(key)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                 "uSessionID[%" PRIu64 "] of peer[%" PRIu64 "] is another peer's session, refused",
                 key.uSessionID, key.uPeer);
        return {};
    }
    CRefPtr<CSession> session(new CSession);
    session->uSessionID = key.uSessionID;
    // A new session counts as active now; otherwise the next sweep could take it for one that has
    // long been quiet.
    session->m_uLastEventMs = vx::GetClock().MonotonicMs();
    // The sweep timer runs while there are sessions: the first one starts it, and
    // ForgetEndedSessions stops it when the map is empty.
    if (m_mapSessions.empty()) SetTimer(kForgetSweepMs, kTimerForget, 0);
    m_mapSessions[key] = session;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "], peer[%" PRIu64 "] CreateSession",
             key.uSessionID, key.uPeer);
    return session;
}

// Registers the session in its group, creating the group on first sight, and then judges the batch
// against the group's last cancel. The caller must have set the header and bSend: the key needs
// the peer, and a new group takes its direction from the session. bDrop tells the caller to ignore
// the file, bCancelled to keep it known but not transfer it.
CTransferMgr::JoinResult CTransferMgr::JoinGroup(bool bThumb, CSession* session, uint32_t dwGroupID,
                                                 uint32_t dwGroupSize, uint32_t dwGroupIndex,
                                                 uint32_t uBatchID, uint8_t bGroupFlag) {
    JoinResult result;
    // Thumbnails don't count as members, so they neither join a group nor change its batch or
    // state.
    if (bThumb) return result;
    // A session joins once; a second notice for the same file, such as its twin from the other
    // channel, finds the id already set and skips to the batch check.
    if (dwGroupID != 0 && session->dwGroupID == 0) {
        session->dwGroupID = dwGroupID;
        session->dwGroupSize = dwGroupSize;
        session->dwGroupIndex = dwGroupIndex;
        const GroupKey key = LiteTransfer::GroupKeyOf(*session);
        auto it = m_mapGroups.find(key);
        if (it == m_mapGroups.end()) {
            GroupEntry entry{CRefPtr<CGroup>(new CGroup(dwGroupID, dwGroupSize, session->bSend)),
                             m_dwNextTimerID++};
            // OnTimer gets just a number, so this map leads from the timer id back to the group
            // key. ForgetEndedSessions must erase both entries together.
            m_mapGroupTimers[entry.dwTimerID] = key;
            it = m_mapGroups.emplace(key, std::move(entry)).first;
        }
        it->second.group->AddSession(session);
    }
    if (GroupEntry* entry = FindGroupEntry(LiteTransfer::GroupKeyOf(*session))) {
        CGroup& group = *entry->group.get();
        // With a cancel recorded for batch 100, a file of batch 99 is dropped, one of batch 100 is
        // dropped if the group was discarded (state 4) and otherwise marked cancelled, and one of
        // batch 101 goes on.
        if (group.m_dwCancelBatch > uBatchID) {
            result.bDrop = true;
            return result;
        }
        if (group.m_dwCancelBatch == uBatchID) {
            (group.m_dwState == 4 ? result.bDrop : result.bCancelled) = true;
            return result;
        }
        // A group that is sent again loses its old end state, so InvokeGroupComplete can't report
        // the earlier cancel as the result of the new round.
        if (bGroupFlag) group.m_dwState = 0;
    }
    // Taking the maximum keeps a late notice of an older batch from lowering the number that
    // CancelGroupOf later records as cancelled.
    session->uBatchID = std::max(session->uBatchID, uBatchID);
    session->bGroupFlag = bGroupFlag;
    return result;
}

// ---- Group life ----

void CTransferMgr::InvokeGroupStart(const GroupKey& key) {
    // Called for each file that starts. Ungrouped files return here without the log line that
    // marks a key whose group is not registered.
    if (key.dwGroupID == 0) return;
    GroupEntry* entry = FindGroupEntry(key);
    if (!entry) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "dwGroupID[%d], InvokeGroupStart GroupID Not Found",
                 static_cast<int>(key.dwGroupID));
        return;
    }
    OnGroupStart(*entry);
    // A file that starts shows that the group is moving again, so a pending incomplete timeout is
    // stopped even when the group had been started before.
    KillTimer(static_cast<int>(entry->dwTimerID));
}

void CTransferMgr::OnGroupStart(GroupEntry& entry) {
    CGroup& group = *entry.group.get();
    // The flag makes the listener hear one start per round, however many files of the group start;
    // OnGroupComplete clears it for the next round.
    if (group.m_bStarted) return;
    group.m_dwState = 0;
    group.m_bStarted = 1;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "dwGroupID[%u], OnGroupStart", group.m_dwGroupID);
    m_pListener->OnGroupStart(group.m_dwGroupID);
}

// Decides after each ended file whether the group is over. A started session means no, a queued
// source task means look again after the timeout. With neither, a group that has all its members
// or an end state is completed, and one still short of members waits.
void CTransferMgr::InvokeGroupComplete(const GroupKey& key) {
    if (key.dwGroupID == 0) return;
    GroupEntry* entry = FindGroupEntry(key);
    if (!entry) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "dwGroupID[%d] InvokeGroupComplete GroupID Not Found",
                 static_cast<int>(key.dwGroupID));
        return;
    }
    // The old timeout is dropped first, so the branches below either leave none running or start a
    // full new interval.
    KillTimer(static_cast<int>(entry->dwTimerID));
    CGroup& group = *entry->group.get();
    bool running = false, queued = false;
    // Sessions between two tasks are not started yet still have work waiting, so the queue is
    // asked as well as the flag.
    for (const auto& [id, session] : group.Sessions()) {
        if (session->IsNotifyStarted()) {
            running = true;
        } else if (m_pTaskMgr->HasSourceTask(id)) {
            queued = true;
        }
    }
    if (running) {
        std::string states;
        for (const auto& [id, session] : group.Sessions())
            states += " [" + std::to_string(id) + ", " + std::to_string(session->emTaskStatus) + "]";
        vxsyslog(VXLOG_INFO, kTag, __LINE__,
                 "dwGroupID[%u], dwGroupSize[%u], joined[%zu], state[%u] running:%s", group.m_dwGroupID,
                 group.m_dwGroupSize, group.Sessions().size(), group.m_dwState, states.c_str());
        return;
    }
    if (queued) {
        SetTimer(kGroupIncompleteMs, entry->dwTimerID, 1);
        return;
    }
    // Example: a group of 3 with 3 joined and state 0 completes as success. With 2 joined and
    // state 0 it waits for the third file, and with 2 joined and state 3 it ends at once with 3.
    if (group.Sessions().size() == group.m_dwGroupSize) {
        OnGroupComplete(*entry, group.m_dwState != 0 ? group.m_dwState : TaskStatus_Suc_2);
    } else if (group.m_dwState == 0) {
        SetTimer(kGroupIncompleteMs, entry->dwTimerID, 1);  // some files have not arrived yet
    } else {
        OnGroupComplete(*entry, group.m_dwState);
    }
}

// Id 0 is the sweep; other ids lead through m_mapGroupTimers to a group, which is closed with
// status 1 because nothing completed it within the interval. An id or group that is already gone
// is ignored.
void CTransferMgr::OnTimer(uint32_t id) {
    CheckOnTask();
    if (id == kTimerForget) {
        ForgetEndedSessions();
        return;
    }
    auto it = m_mapGroupTimers.find(id);
    if (it == m_mapGroupTimers.end()) return;
    GroupEntry* entry = FindGroupEntry(it->second);
    if (!entry) return;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwGroupID[%u], Group Incomplete Timeout, Invoke Complete",
             entry->group->m_dwGroupID);
    OnGroupComplete(*entry, 1);
}

// All three conditions are needed: a session can be not started while its task still waits in the
// queue, and one that has just ended must stay long enough to recognise late notices.
bool CTransferMgr::IsOverAndQuiet(const CSession& session, uint64_t now) const {
    return !session.IsNotifyStarted() && now - session.m_uLastEventMs >= kForgetAfterMs &&
           !m_pTaskMgr->HasTask(session.uSessionID);
}

// Removes what is over, in two passes. Groups go first and as a whole, because dropping single
// members would make the member count fall short of the group size; the second pass then handles
// sessions outside groups.
void CTransferMgr::ForgetEndedSessions() {
    const uint64_t now = vx::GetClock().MonotonicMs();
    const size_t sessions = m_mapSessions.size(), groups = m_mapGroups.size();
    auto quiet = [&](const auto& entry) { return IsOverAndQuiet(*entry.second.get(), now); };
    for (auto it = m_mapGroups.begin(); it != m_mapGroups.end();) {
        const CGroup& group = *it->second.group.get();
        // One member that is still active or recently ended keeps the whole group and all its
        // sessions.
        const bool over =
            !group.m_bStarted && std::all_of(group.Sessions().begin(), group.Sessions().end(), quiet);
        if (!over) {
            ++it;
            continue;
        }
        // Members share the group's peer, so id and peer rebuild their session keys. The group
        // still holds references to them while the loop walks its list.
        for (const auto& [id, session] : group.Sessions()) m_mapSessions.erase({id, it->first.uPeer});
        KillTimer(static_cast<int>(it->second.dwTimerID));
        m_mapGroupTimers.erase(it->second.dwTimerID);
        it = m_mapGroups.erase(it);
    }
    for (auto it = m_mapSessions.begin(); it != m_mapSessions.end();) {
        const CSession& session = *it->second.get();
        // Grouped sessions are skipped here even when quiet, since their group was kept by the
        // first pass.
        if (session.dwGroupID == 0 && IsOverAndQuiet(session, now)) {
            it = m_mapSessions.erase(it);
        } else {
            ++it;
        }
    }
    if (m_mapSessions.size() != sessions || m_mapGroups.size() != groups) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "forgot %zu sessions and %zu groups that were over, %zu kept",
                 sessions - m_mapSessions.size(), groups - m_mapGroups.size(), m_mapSessions.size());
    }
    if (m_mapSessions.empty()) KillTimer(kTimerForget);
}

// Ends a round once: a group that is not started returns at once, so the timeout, the completion
// check and a cancel may all call this and the listener still hears one end.
void CTransferMgr::OnGroupComplete(GroupEntry& entry, uint32_t status) {
    CGroup& group = *entry.group.get();
    if (!group.m_bStarted) return;
    // Flag and state change before the listener is called, so a call back into the manager from
    // there sees the group as already ended.
    group.m_bStarted = 0;
    group.m_dwState = status;
    KillTimer(static_cast<int>(entry.dwTimerID));
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "dwGroupID[%u], OnGroupComplete [%d]", group.m_dwGroupID,
             static_cast<int>(status));
    m_pListener->OnGroupComplete(group.m_dwGroupID, status);
}

// Created on first need and kept, so events and progress queries reach the same object.
CProgressFeedback& CTransferMgr::EnsureProgressFeedback() {
    if (!m_pFeedback) m_pFeedback = CRefPtr<CProgressFeedback>(new CProgressFeedback(m_pOperate.get()));
    return *m_pFeedback.get();
}

void CTransferMgr::Notify(uint32_t dwOperate, const CGroup* group, const CSession* session, bool bOutward,
                          const PeerHeader& peer) {
    LiteTransfer::NotifySession(*m_pOperate.get(), dwOperate, group, session, bOutward, peer);
}

// ---- Session events ----

void CTransferMgr::OnSessionNew(CSession* session, const LanEndpoint& endpoint, const vx::strutf8& fileId) {
    CheckOnTask();
    // Announces a session once. SendGroup presets the flag on a retry to keep the announcement
    // from repeating, and a cancel with discard clears it so that the file can be announced
    // afresh.
    if (session->m_bNewAnnounced) return;
    session->m_bNewAnnounced = 1;
    m_pListener->OnSessionNew(*session, endpoint, fileId);
    EnsureProgressFeedback().OnSessionEvent(session, 0);
}

// Opens a round for the session. The old status and the end-told mark are cleared here, so a
// restarted file no longer counts as cancelled and its later notices are not taken for late twins.
void CTransferMgr::OnSessionStart(CSession* session) {
    CheckOnTask();
    if (session->IsNotifyStarted()) return;
    session->SetNotifyStart(true);
    session->emTaskStatus = 0;
    session->m_bEndTold = 0;
    session->m_uLastEventMs = vx::GetClock().MonotonicMs();
    // The group's start is reported before that of its first file, so the listener knows the group
    // when the session arrives.
    InvokeGroupStart(LiteTransfer::GroupKeyOf(*session));
    m_pListener->OnSessionStart(*session);
    EnsureProgressFeedback().OnSessionEvent(session, 0);
}

void CTransferMgr::OnSessionProgress(CSession* session, uint64_t done, uint64_t total) {
    CheckOnTask();
    // The listener gets the smoothed value, while the feedback object gets the raw byte count.
    const uint64_t shown = session->SmoothProgress(done, total);
    m_pListener->OnSessionProgress(*session, shown, total);
    EnsureProgressFeedback().OnSessionEvent(session, done);
}

// Ends a session. The listener, the group check and the feedback run just for a started session,
// so a second end report from a task is logged but not told twice.
void CTransferMgr::OnSessionComplete(CSession* session, uint32_t status, int32_t failCode) {
    CheckOnTask();
    session->m_uLastEventMs = vx::GetClock().MonotonicMs();
    // Without this reset, the smoothed progress of a failed or cancelled attempt would carry over
    // into the next one.
    if (status != TaskStatus_Suc_2) session->ResetProgress();
    if (session->IsNotifyStarted()) {
        // Must come before InvokeGroupComplete, which would otherwise still count this session as
        // running and leave the group open.
        session->SetNotifyStart(false);
        session->emTaskStatus = status;
        session->m_bEndTold = 1;
        m_pListener->OnSessionComplete(*session, status, static_cast<uint32_t>(failCode));
        InvokeGroupComplete(LiteTransfer::GroupKeyOf(*session));
        EnsureProgressFeedback().OnSessionEvent(session, 0);
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "uSessionID[%" PRIu64 "], OnSessionComplete status[%s], nFailCode[%d]", session->uSessionID,
             TaskStatusText(status), failCode);
    // The in-memory payload is released at every end, also for a session that was not started.
    session->bufMemory = vx::stream();
}

// A thumbnail's end has its own listener call. It clears the started flag but leaves emTaskStatus
// and the group alone, since the file itself is judged separately.
void CTransferMgr::OnSessionThumbUpdate(CSession* session, uint32_t status, int32_t failCode) {
    CheckOnTask();
    session->m_uLastEventMs = vx::GetClock().MonotonicMs();
    if (session->IsNotifyStarted()) session->SetNotifyStart(false);
    m_pListener->OnSessionThumbUpdate(*session, status, static_cast<uint32_t>(failCode),
                                      session->strThumbPath);
}

// ---- Cancellation ----

bool CTransferMgr::CancelAll(uint32_t status) {
    // Peers are told first, while the groups still carry their started flags; cancelling the tasks
    // afterwards can end sessions and thereby clear those flags. Sessions outside a group are
    // cancelled without a notice from here.
    CheckOnTask();
    for (auto& [key, entry] : m_mapGroups) {
        const CGroup& group = *entry.group.get();
        if (group.m_bStarted) Notify(kOpCancel, &group, nullptr, group.m_bSend != 0, group.GetFirstPeer());
    }
    m_pTaskMgr->CancelAll(status);
    return true;
}

// A nonzero session id wins and the group id is then ignored; with session id 0 the whole group is
// cancelled, for each peer that uses that id. Unknown ids change nothing and still return true.
bool CTransferMgr::CancelGroup(uint32_t dwGroupID, uint64_t uSessionID, uint32_t status, uint8_t bDiscard) {
    CheckOnTask();
    if (uSessionID != 0) {
        // The matches are copied as references first, because a cancel can run listener code that
        // changes the map during the walk.
        std::vector<CRefPtr<CSession>> matches;
        auto it = m_mapSessions.lower_bound({uSessionID, 0});
        for (; it != m_mapSessions.end() && it->first.uSessionID == uSessionID; ++it)
            matches.push_back(it->second);
        for (const CRefPtr<CSession>& s : matches) CancelSession(s.get(), status, bDiscard != 0);
        return true;
    }
    std::vector<GroupKey> matches;
    for (auto it = m_mapGroups.lower_bound({dwGroupID, 0});
         it != m_mapGroups.end() && it->first.dwGroupID == dwGroupID; ++it) {
        matches.push_back(it->first);
    }
    for (const GroupKey& key : matches) CancelGroupOf(key, status, bDiscard != 0);
    return true;
}

void CTransferMgr::CancelSession(CSession* session, uint32_t status, bool bDiscard) {
    CancelSessionTasksOf(session, true, true, status);
    // A discarded file may be offered again as new, so its announcement is allowed once more.
    if (bDiscard) session->m_bNewAnnounced = 0;
}

// Cancels a group in a fixed order: record state and batch, tell the peer, cancel the members,
// then close the group. The state comes first because each ending member runs InvokeGroupComplete,
// which reports it.
void CTransferMgr::CancelGroupOf(const GroupKey& key, uint32_t status, bool bDiscard) {
    GroupEntry* entry = FindGroupEntry(key);
    if (!entry) return;
    CRefPtr<CGroup> group = entry->group;
    // The state decides about further files of the cancelled batch in JoinGroup: with 4 they are
    // dropped, with 3 they stay known as cancelled and can be taken up again.
    group->m_dwState = bDiscard ? 4 : 3;
    // With members of batches 100 and 105 the cancel covers everything up to 105; a file of batch
    // 106 opens the group again.
    group->m_dwCancelBatch = group->GetMaxBatchID();
    // A cancel that came from the peer is not sent back to it.
    if (status != TaskStatus_CancelRemote_11 && group->m_bStarted)
        Notify(kOpCancel, group.get(), nullptr, group->m_bSend != 0, group->GetFirstPeer());
    // A copy, so that callbacks during the cancels can't disturb the loop or free a session in
    // use.
    const std::map<uint64_t, CRefPtr<CSession>> sessions = group->Sessions();
    for (const auto& [id, session] : sessions) CancelSession(session.get(), status, bDiscard);
    // This may leave the group open if a member is still marked started; the next call then closes
    // it, and does nothing if the group has already ended.
    InvokeGroupComplete(key);
    OnGroupComplete(*entry, 3);  // registered groups stay, so the entry is still there
}

void CTransferMgr::CancelSessionTasksOf(CSession* session, bool bSource, bool bThumb, uint32_t status) {
    m_pTaskMgr->CancelSessionTasks(session->uSessionID, session->bSend != 0, bSource, bThumb, status);
}

// Returns references instead of iterators, so callers can restart files, and thereby change the
// map, while they walk the list.
std::vector<CRefPtr<CSession>> CTransferMgr::CancelledSessionsOf(const GroupKey& key) const {
    std::vector<CRefPtr<CSession>> sessions;
    for (const auto& [sessionKey, session] : m_mapSessions) {
        if (sessionKey.uPeer == key.uPeer && session->dwGroupID == key.dwGroupID &&
            IsCancelled(session->emTaskStatus)) {
            sessions.push_back(session);
        }
    }
    return sessions;
}

// ---- Sending ----

bool CTransferMgr::SendGroup(const SessionRefs& sessions, uint8_t bRetry, uint8_t bGroupFlag) {
    // Sends one file or a group in three steps: number the requests, copy each into its registered
    // session, then queue the files. The ids are written into the caller's own requests, so the
    // caller can read them afterwards.
    CheckOnTask();
    uint32_t groupId = LiteTransfer::GenerateSessionSeconds();
    const uint32_t batch = LiteTransfer::ClockSeconds();
    for (size_t i = 0; i < sessions.size(); ++i) {
        CSession& request = *sessions[i].get();
        // Three files without a group get the same new id, size 3 and indexes 0, 1 and 2. A single
        // file keeps group id 0, and a request that already names a group keeps its numbers, as on
        // a retry.
        if (sessions.size() > 1 && request.dwGroupID == 0) {
            request.dwGroupID = groupId;
            request.dwGroupIndex = static_cast<uint32_t>(i);
            request.dwGroupSize = static_cast<uint32_t>(sessions.size());
        } else {
            groupId = request.dwGroupID;
        }
        if (request.uSessionID == 0) request.uSessionID = LiteTransfer::GenerateSessionId(request.dwGroupID);
        request.uBatchID = batch;
        request.bGroupFlag = bGroupFlag;
    }

    // Files are collected here and queued after the loop, so all members have joined before the
    // first one is started.
    std::vector<CRefPtr<CSession>> kept;
    GroupKey lastGroup;
    for (const CRefPtr<CSession>& request : sessions) {
        // When sending, the peer is the destination; the receiving methods use the source instead.
        const SessionKey key{request->uSessionID, request->header.u64DstId};
        CRefPtr<CSession> r = GetOrCreateSession(key);
        // A refused id skips this one file; the others are still sent.
        if (!r) continue;
        // On a retry the session counts as already announced, so the OnSessionNew calls that
        // follow tell the listener nothing.
        r->m_bNewAnnounced = bRetry;
        r->bSend = 1;
        r->dwFileType = request->dwFileType;
        r->ChannelType = request->ChannelType;
        const bool groupable = IsGroupable(r->dwFileType);
        if (!groupable) {
            r->dwGroupID = 0;
            r->dwGroupSize = 1;
            r->dwGroupIndex = 0;
        }
        r->header = request->header;  // first: the header names the peer, whose group this is
        // A file that is not sent as a group joins none, whatever group the request names.
        const JoinResult join =
            JoinGroup(false, r.get(), groupable ? request->dwGroupID : 0, request->dwGroupSize,
                      request->dwGroupIndex, request->uBatchID, request->bGroupFlag);
        r->strServiceName = request->strServiceName;
        r->bufServiceData = request->bufServiceData;
        r->strThumbPath = request->strThumbPath;
        r->strSrcPath = request->strSrcPath;
        r->bufMemory = request->bufMemory;
        r->emFileFrom = request->emFileFrom;
        r->bufSrcMD5 = request->bufSrcMD5;
        if (r->dwFileType == LiteTransfer::kFileTypeMemory) {
            // Memory content has no file to measure, so the size comes from the buffer, and the
            // session id serves as its name if no path is given.
            r->uSrcSize = r->bufMemory.GetSize();
            if (r->strSrcPath.empty()) r->strSrcPath = std::to_string(r->uSessionID);
        } else if (!LiteTransfer::GetFileSize(r->strSrcPath, r->uSrcSize)) {
            // If the file can't be measured, the size named in the request is kept.
            r->uSrcSize = request->uSrcSize;
        }
        lastGroup = {request->dwGroupID, key.uPeer};
        // The session stays registered, but a dropped or already successful file is neither
        // announced nor queued.
        if (join.bDrop || request->emTaskStatus == TaskStatus_Suc_2) continue;
        OnSessionNew(r.get(), {}, {});
        InvokeGroupStart(LiteTransfer::GroupKeyOf(*r.get()));
        r->m_bRetry = bRetry;
        // A file of a cancelled batch is announced, so the listener knows it, but it gets no task.
        if (!join.bCancelled) kept.push_back(r);
    }
    // The peer hears that the group comes again before the files themselves are queued. The last
    // request's group stands for all of them.
    if (bGroupFlag && bRetry) {
        if (const CGroup* group = FindGroup(lastGroup))
            Notify(kOpGroupAgain, group, nullptr, true, group->GetFirstPeer());
    }
    for (const CRefPtr<CSession>& r : kept) SendFile(r.get());
    return true;
}

// A task that can't be created or queued is logged and nothing more: the session's state doesn't
// change and the caller is not told.
void CTransferMgr::PushTask(CSession* session, const TaskOrder& order) {
    CRefPtr<CTask> task = m_pFactory->CreateTask(m_pTaskMgr.get(), session, m_pOperate.get(), order);
    if (!task || !m_pTaskMgr->PushTask(task.get())) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] no task queued for key[%u]",
                 session->uSessionID, order.key);
    }
}

// Queues up to two tasks for the same part, one per allowed channel. Channel type 0 or 3 yields a
// LAN task and a file-server task, 1 just the LAN one; bSource chooses between the file and its
// thumbnail.
void CTransferMgr::PushUploadTasks(CSession* session, bool bSource) {
    // Without a file-server alternative the LAN offer stays open until the peer fetches the file.
    const bool lanOnly = session->ChannelType == 1;
    const uint8_t part = bSource ? kKeySource : 0;
    if (HasLan(session->ChannelType))
        PushTask(session, {.key = uint8_t(kKeySend | part | kKeyNFC), .bConnected = lanOnly});
    if (HasFtn(session->ChannelType)) PushTask(session, {.key = uint8_t(kKeySend | part | kKeyFTN)});
}

void CTransferMgr::SendFile(CSession* session) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "uSessionID[%" PRIu64
             "] SendFile strSrcPath[%s], strThumbPath[%s], ChannelType[%u], emFileFrom[%u]",
             session->uSessionID, session->strSrcPath.c_str(), session->strThumbPath.c_str(),
             session->ChannelType, session->emFileFrom);
    OnSessionNew(session, {}, {});
    // A nonzero emFileFrom takes the offline task in place of the two uploads, and its thumbnail
    // is handled at once instead of after a delay.
    if (session->emFileFrom != 0) {
        PushTask(session, {.key = uint8_t(kKeySend | kKeySource | kKeyOffline)});
        if (session->strThumbPath.empty()) {
            // The answer comes through the handler to OnGetThumbFilePath, the same method that is
            // called directly when the path is known.
            m_pOperate->GetThumbFilePath(session, m_pThumbHandler.get());
        } else {
            OnGetThumbFilePath(session, session->strThumbPath);
        }
    } else {
        PushUploadTasks(session, true);
        // Thumbnails are spread out by the number still pending: the first of three files waits
        // one step, the second two and the third three, so their work doesn't hit the task at one
        // moment.
        ++m_dwPendingThumbs;
        // The captured reference keeps the manager alive until the delayed call has run. The
        // session is passed by key, since it may be forgotten by then.
        CRefPtr<CTransferMgr> self(this);
        const CAsyncSendThumbArg arg{LiteTransfer::KeyOf(*session)};
        m_pTask->PostDelayed([self, arg] { self->AsyncSendThumb(arg); }, m_dwPendingThumbs * kThumbStepMs);
    }
    // The session is marked started before the queue is kicked, because OnSessionComplete reports
    // nothing for a session that is not.
    OnSessionStart(session);
    m_pTaskMgr->KickNextTask();
}

void CTransferMgr::AsyncSendThumb(const CAsyncSendThumbArg& arg) {
    CheckOnTask();
    // Counted down before any return; otherwise files that need no thumbnail would lengthen the
    // delay of later ones for good.
    --m_dwPendingThumbs;
    CSession* session = FindSession(arg.key);
    // During the delay the session may have been forgotten or cancelled, and thumbnails are made
    // here for type 1 alone.
    if (!session || session->dwFileType != 1 || IsCancelled(session->emTaskStatus)) return;
    if (session->bufSrcMD5.IsEmpty())
        LiteTransfer::GetFileSizeAndMD5(session->strSrcPath, session->uSrcSize, session->bufSrcMD5);
    if (session->strThumbPath.empty()) {
        m_pOperate->GetThumbFilePath(session, m_pThumbHandler.get());
    } else {
        OnGetThumbFilePath(session, session->strThumbPath);
    }
}

void CTransferMgr::OnGetThumbFilePath(CSession* session, const vx::strutf8& path) {
    CheckOnTask();
    // An empty path means there is no thumbnail; the file's own transfer goes on without one.
    if (path.empty()) return;
    // The path may be a reference to this same field, when the caller already had it; assigning a
    // string to itself leaves it unchanged.
    session->strThumbPath = path;
    LiteTransfer::GetFileSizeAndMD5(path, session->uThumbSize, session->bufThumbMD5);
    PushUploadTasks(session, false);
    m_pTaskMgr->KickNextTask();
}

// Restarts the files of the group that were cancelled; those that succeeded or failed are left
// alone. They get a common new batch and the group flag, which mark them as a new round.
void CTransferMgr::ReSendFile(const GroupKey& key) {
    if (!FindGroupEntry(key)) return;
    const uint32_t batch = LiteTransfer::ClockSeconds();
    for (const CRefPtr<CSession>& session : CancelledSessionsOf(key)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwGroupID[%u], uSessionID[%" PRIu64 "] ReSendFile",
                 key.dwGroupID, session->uSessionID);
        session->bGroupFlag = 1;
        session->m_bRetry = 1;
        session->uBatchID = batch;
        SendFile(session.get());
    }
}

// ---- Receiving and file control ----

bool CTransferMgr::PbMsgRecive(const LiteTransfer::MsgCSBody& body) {
    // Sorts a message by sub-command and handles its items one by one. Messages of other types and
    // unknown sub-commands are ignored, and the result is true in each case.
    CheckOnTask();
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uMsgType[%u], uMsgSubType[%u], uMsgSubCmd[%u]", body.uMsgType,
             body.uMsgSubType, body.uMsgSubCmd);
    if (body.uMsgType != LiteTransfer::kMsgTypeNotify || body.uMsgSubType != LiteTransfer::kMsgSubTypeNotify)
        return true;
    switch (body.uMsgSubCmd) {
        case LiteTransfer::kSubCmdFtnNotify:
            for (const auto& item : body.vecFtnNotify) OnFileComingFTN(body.header, item, false);
            break;
        case LiteTransfer::kSubCmdNfcNotify:
            for (const auto& item : body.vecNfcNotify) OnFileComingNFC(body.header, item, false);
            break;
        case LiteTransfer::kSubCmdFileControl:
            for (const auto& item : body.vecFileControl) OnFileControl(body.header, item);
            break;
        case LiteTransfer::kSubCmdFtnThumbNotify:
            for (const auto& item : body.vecFtnThumbNotify) OnFileComingFTN(body.header, item, true);
            break;
        case LiteTransfer::kSubCmdNfcThumbNotify:
            for (const auto& item : body.vecNfcThumbNotify) OnFileComingNFC(body.header, item, true);
            break;
        case LiteTransfer::kSubCmdProgressQuery:
            EnsureProgressFeedback().OnProgressQuery(body.header, body.progressQuery);
            break;
        default:
            break;
    }
    return true;
}

void CTransferMgr::OnFileComingFTN(const PeerHeader& header, const LiteTransfer::FtnNotifyItem& item, bool bThumb) {
    OnFileComingItem(header, item, bThumb);
}

void CTransferMgr::OnFileComingNFC(const PeerHeader& header, const LiteTransfer::NfcNotifyItem& item, bool bThumb) {
    OnFileComingItem(header, item, bThumb);
}

// Handles one offered file or thumbnail from either channel. Both channels may offer the same
// file, so the steps must bear a second pass over the same session. Only a file-server item
// announces the file and starts the session; a LAN item stores its endpoint and queues its task if
// the endpoint is complete.
template <class Item>
void CTransferMgr::OnFileComingItem(const PeerHeader& header, const Item& item, bool bThumb) {
    constexpr bool kLan = std::is_same_v<Item, LiteTransfer::NfcNotifyItem>;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "uSessionID[%" PRIu64 "], bThumb[%d] OnFileComing%s strFileName[%s]", item.uSessionID,
             bThumb ? 1 : 0, kLan ? "NFC" : "FTN", item.strFileName.c_str());
    uint32_t groupId = item.dwGroupID, groupSize = item.dwGroupSize, groupIndex = item.dwGroupIndex;
    uint32_t batch = item.uBatchID;
    NormalizeGroupInfo(groupId, groupSize, groupIndex, batch);
    CRefPtr<CSession> s = GetOrCreateSession({item.uSessionID, header.u64SrcId});
    if (!s) return;
    // After success, further offers of the file or its thumbnail are ignored, so a finished
    // download is not repeated.
    if (s->emTaskStatus == TaskStatus_Suc_2) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] already succeeded", item.uSessionID);
        return;
    }
    const bool resent = item.dwFirstSend == 0;  // the sender sends the group again
    // A late twin of a file whose end the application already heard (a failure, a cancel, a wait
    // that ran out) would end the session a second time; only the sender's resend opens it again.
    if (!bThumb && s->m_bEndTold && !resent) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] already ended[%s], notify dropped",
                 item.uSessionID, TaskStatusText(s->emTaskStatus));
        return;
    }
    s->bSend = 0;
    s->dwFileType = MapFileType(item.dwFileType);
    s->header = header;  // first: the header names the peer, whose group this is
    const JoinResult join = JoinGroup(bThumb, s.get(), groupId, groupSize, groupIndex, batch, resent ? 1 : 0);
    s->strServiceName = item.strServiceName;
    s->bufServiceData = item.bufServiceData;
    const LanEndpoint endpoint = EndpointOf(item);
    if (bThumb) {
        // On refusal the path keeps its old value, because ResolveLocalPath writes it just on
        // success.
        ResolveLocalPath(*s.get(), item.strFileName, item.buf10MMD5, item.uFileSize, true, s->strThumbPath);
        s->uThumbSize = item.uFileSize;
        s->bufThumbMD5 = item.buf10MMD5;
    } else {
        ResolveLocalPath(*s.get(), item.strFileName, item.buf10MMD5, item.uFileSize, false, s->strSrcPath);
        s->uSrcSize = item.uFileSize;
        s->bufSrcMD5 = item.buf10MMD5;
    }
    if (join.bDrop) return;
    s->m_bRetry = 0;
    vx::strutf8 fileIndex;
    if constexpr (kLan) {
        // Endpoint and file index are stored before the cancel check below, because ReRecvFile
        // needs them to fetch a cancelled file later.
        if (!bThumb) s->m_lanEndpoint = endpoint;
    } else {
        fileIndex = item.strFileIndex;
        if (!bThumb) {
            s->m_strFileIndex = fileIndex;
            OnSessionNew(s.get(), {}, fileIndex);
        }
    }
    if (join.bCancelled) {
        // Marked as cancelled without a task or a start, so that CancelledSessionsOf finds the
        // file when the group is sent again.
        s->emTaskStatus = TaskStatus_Cancel_32;
        return;
    }
    // The first resent file also brings back the other cancelled members, even before their own
    // notices arrive.
    if (!bThumb && resent) ReRecvFile(LiteTransfer::GroupKeyOf(*s.get()));
    RecvFile(s.get(), bThumb, endpoint, fileIndex);
}

// Finds a local name for an incoming file. A name is taken if it is free on disk and not claimed
// by another running session, or if the identical file already has it. On false, out is unchanged.
bool CTransferMgr::ResolveLocalPath(const CSession& session, const vx::strutf8& name, const vx::stream& md5,
                                    uint64_t size, bool bThumb, vx::strutf8& out) const {
    vx::strutf8 legal;
    // The name comes from the peer, so it is made legal before it goes into a path, and refused if
    // that can't be done.
    if (!LiteTransfer::MakeLegalFileName(legal, name)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] refused file name[%s]",
                 session.uSessionID, name.c_str());
        return false;
    }
    vx::strutf8 base;
    m_pOperate->GetRecvFilePath(session, legal, bThumb, base);
    if (base.empty()) return false;  // the relay refused the name
    vx::strutf8 dir, stem, ext;
    LiteTransfer::GetFileDir(base, dir);
    LiteTransfer::GetFileBaseName(base, stem);
    const bool hasExt = LiteTransfer::GetFileExt(base, ext);
    vx::strutf8 candidate = base;
    for (uint32_t n = 1;; ++n) {
        if (!LiteTransfer::FileExists(candidate)) {
            // A file that is still being received may not be on disk yet, so the paths of other
            // started sessions are checked too; otherwise two downloads could write to one name.
            const bool claimed = std::any_of(m_mapSessions.begin(), m_mapSessions.end(), [&](const auto& kv) {
                const CSession& other = *kv.second.get();
                return &other != &session && other.IsNotifyStarted() &&
                       (bThumb ? other.strThumbPath : other.strSrcPath) == candidate;
            });
            if (!claimed) break;
        } else {
            // The same file is already there only when both its size and its 10 MB MD5 match.
            uint64_t existingSize = 0;
            vx::stream existingMD5;
            if (LiteTransfer::GetFileSizeAndMD5(candidate, existingSize, existingMD5) &&
                existingSize == size && existingMD5 == md5) {
                break;
            }
        }
        // The numbers run to 512: when "(512)" is taken as well, n is 513 and the search ends
        // instead of going on without limit.
        if (n > kMaxNumberedName) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] no free name for [%s]",
                     session.uSessionID, base.c_str());
            return false;
        }
        // For photo.jpg the names tried are photo.jpg, photo(1).jpg, photo(2).jpg and so on; a
        // name without an extension gets the number at its end.
        candidate = dir + stem + "(" + std::to_string(n) + ")" + (hasExt ? "." + ext : "");
    }
    out = candidate;
    return true;
}

void CTransferMgr::RecvFile(CSession* session, bool bThumb, const LanEndpoint& endpoint,
                            const vx::strutf8& fileIndex) {
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "] RecvFile strSrcPath[%s], strThumbPath[%s]",
             session->uSessionID, session->strSrcPath.c_str(), session->strThumbPath.c_str());
    const uint8_t part = bThumb ? 0 : kKeySource;
    // An incomplete endpoint queues no LAN task, so callers may pass an empty one when they have
    // none.
    if (IsComplete(endpoint)) PushTask(session, {.key = uint8_t(part | kKeyNFC), .endpoint = endpoint});
    if (!fileIndex.empty()) {
        PushTask(session, {.key = uint8_t(part | kKeyFTN), .strFileIndex = fileIndex});
        if (bThumb) {
            // A thumbnail sets the flag directly, so neither the listener nor the group hears a
            // start; OnSessionThumbUpdate clears it again.
            session->SetNotifyStart(true);
        } else {
            OnSessionStart(session);
        }
    }
    m_pTaskMgr->KickNextTask();
}

// Receives given files again at the application's request, asking the sender to send each one
// anew. It joins no groups: the sessions either still carry their group or are received singly.
bool CTransferMgr::RecvGroup(const SessionRefs& sessions, const LiteTransfer::LanEndpointArray& endpoints,
                             const LiteTransfer::TextArray& fileIndexes, uint8_t bResendGroup) {
    CheckOnTask();
    // The last element is read next, which is undefined for an empty list.
    if (sessions.empty()) return true;
    const CSession& last = *sessions.back().get();
    if (bResendGroup) {
        if (const CGroup* group = FindGroup({last.dwGroupID, last.header.u64SrcId}))
            Notify(kOpGroupAgain, group, nullptr, false, group->GetFirstPeer());
    }
    for (size_t i = 0; i < sessions.size(); ++i) {
        const CSession& request = *sessions[i].get();
        // The lists run parallel but may be shorter; a missing entry becomes empty, RecvFile then
        // queues nothing for that channel, and the file depends on the sender's new offer.
        const LanEndpoint endpoint = i < endpoints.size() ? endpoints[i] : LanEndpoint{};
        const vx::strutf8 fileIndex = i < fileIndexes.size() ? fileIndexes[i] : vx::strutf8();
        CRefPtr<CSession> r = GetOrCreateSession({request.uSessionID, request.header.u64SrcId});
        if (!r) continue;
        // The application passed this file in itself, so it counts as announced and the
        // OnSessionNew call returns without telling the listener.
        r->m_bNewAnnounced = 1;
        r->bSend = 0;
        r->dwFileType = request.dwFileType;
        r->ChannelType = request.ChannelType;
        r->strSrcPath = request.strSrcPath;
        r->uSrcSize = request.uSrcSize;
        r->bufSrcMD5 = request.bufSrcMD5;
        r->strThumbPath = request.strThumbPath;
        r->uThumbSize = request.uThumbSize;
        r->bufThumbMD5 = request.bufThumbMD5;
        r->header = request.header;
        r->strServiceName = request.strServiceName;
        r->bufServiceData = request.bufServiceData;
        r->m_bRetry = 1;
        OnSessionNew(r.get(), endpoint, fileIndex);
        OnSessionStart(r.get());
        // The sender is asked per file; the tasks queued next use the endpoint or index already at
        // hand without waiting for its answer.
        Notify(kOpSendAgain, nullptr, r.get(), false, r->header);
        RecvFile(r.get(), false, endpoint, fileIndex);
    }
    return true;
}

// The receiving counterpart of ReSendFile: it asks the sender for each cancelled file and also
// tries the stored endpoint and file index, either of which may be empty.
void CTransferMgr::ReRecvFile(const GroupKey& key) {
    if (!FindGroupEntry(key)) return;
    for (const CRefPtr<CSession>& session : CancelledSessionsOf(key)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "dwGroupID[%u], uSessionID[%" PRIu64 "] ReRecvFile",
                 key.dwGroupID, session->uSessionID);
        Notify(kOpSendAgain, nullptr, session.get(), false, session->header);
        RecvFile(session.get(), false, session->m_lanEndpoint, session->m_strFileIndex);
    }
}

// Obeys a peer's control message. Lookups use the peer from the header together with the ids, so a
// peer reaches its own sessions and groups and not those of others that share an id.
void CTransferMgr::OnFileControl(const PeerHeader& header, const LiteTransfer::FileControlItem& item) {
    const uint64_t peer = header.u64SrcId;
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             "dwGroupID[%u], uSessionID[%" PRIu64 "], dwOperator[%u], uBatchID[%u], peer[%" PRIu64
             "] OnFileControl",
             item.dwGroupID, item.uSessionID, item.dwOperator, item.uBatchID, peer);
    // The marker for a whole group becomes 0, which RemoteCancel and the lookups below read as "no
    // single session".
    const uint64_t sessionId = item.uSessionID == LiteTransfer::kGroupSessionId ? 0 : item.uSessionID;
    const uint32_t batch = item.uBatchID == 0 ? LiteTransfer::ClockSeconds() : item.uBatchID;
    const SessionKey sessionKey{sessionId, peer};
    const GroupKey groupKey{item.dwGroupID, peer};
    // True when this peer has no such session but another does; an id nobody knows is let through
    // and finds nothing later.
    const bool othersSession = sessionId != 0 && !FindSession(sessionKey) && IdTakenByOtherPeer(sessionKey);
    const bool othersGroup = sessionId == 0 && item.dwGroupID != 0 && !FindGroup(groupKey) &&
                             std::any_of(m_mapGroups.begin(), m_mapGroups.end(), [&](const auto& kv) {
                                 return kv.first.dwGroupID == item.dwGroupID;
                             });
    if (othersSession || othersGroup) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "peer[%" PRIu64 "] controls another peer's %s, ignored", peer,
                 othersSession ? "session" : "group");
        return;
    }
    switch (item.dwOperator) {
        case 2:
        case kOpCancel:
        case 4:
            RemoteCancel(peer, sessionId, item.dwGroupID, batch);
            break;
        case kOpSendAgain:
            // Sends the file whatever its present status; without a session id, or for an unknown
            // one, nothing happens.
            if (CSession* s = sessionId ? FindSession(sessionKey) : nullptr) SendFile(s);
            break;
        case kOpThumbDone:
        case kOpFileDone:
            // The peer has what it needs, so the remaining tasks end as success. A finished file
            // stops both its source and thumbnail tasks, a finished thumbnail just the latter.
            if (CSession* s = sessionId ? FindSession(sessionKey) : nullptr)
                CancelSessionTasksOf(s, item.dwOperator == kOpFileDone, true, TaskStatus_Suc_2);
            break;
        case kOpGroupAgain:
            if (const CGroup* group = item.dwGroupID ? FindGroup(groupKey) : nullptr) {
                // The same operator works both ways: a group this side sent is sent again, a group
                // it receives is fetched again.
                if (group->m_bSend) {
                    ReSendFile(groupKey);
                } else {
                    ReRecvFile(groupKey);
                }
            }
            break;
        case 10:
        case 11:
        case 12:
            m_pOperate->OnFileControl(item.dwGroupID, sessionId, item.dwOperator);
            break;
        default:
            break;
    }
}

void CTransferMgr::RemoteCancel(uint64_t uPeer, uint64_t uSessionID, uint32_t dwGroupID, uint32_t uBatchID) {
    if (uSessionID == 0) {
        const CGroup* group = FindGroup({dwGroupID, uPeer});
        // With batch 105 already cancelled, a repeated cancel for 105 or an older one for 100 does
        // nothing, so it can't stop a newer round; one for 106 goes through.
        if (group && group->m_dwCancelBatch >= uBatchID) return;  // that batch is already cancelled
        CancelGroupOf({dwGroupID, uPeer}, TaskStatus_CancelRemote_11, false);
        return;
    }
    // A single session has no batch check; cancelling an unknown one does nothing.
    if (CSession* session = FindSession({uSessionID, uPeer}))
        CancelSession(session, TaskStatus_CancelRemote_11, false);
}
