/*
 * Starts, cancels and finishes transfer tasks that wait in one queue per key. A timer pass takes
 * at most one task from each queue and arms the next pass until one starts nothing; a kick after a
 * push, an end, a parked task or an expired lock sets it going again. A task's end comes back
 * through OnTaskComplete, which removes and reports it, then decides whether the listener hears of
 * it and which tasks of the same session are cancelled. Those cancels re-enter OnTaskComplete on
 * the same thread, so the order of its steps matters.
 */
#include "litetransfer/tasks/task_mgr.h"

#include <cinttypes>
#include <string>

#include "litetransfer/lt_thread_check.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

constexpr const char* kTag = "litetransfer.TaskMgr";
// Each kick restarts this delay, so a burst of pushes or ends leads to one pass, 50 ms after the
// last of them.
constexpr uint32_t kNextTaskDelayMs = 50;
constexpr uint32_t kFtnLockMs = 5000;
constexpr uint32_t kPauseAfterStartMs = 10;

struct QueueDef {
    // The key bits added up: 49 is kKeySend 32 + kKeySource 16 + kKeyNFC 1; without the 16 it is
    // 33, the thumbnail of the same direction and channel.
    uint8_t key;
    const char* name;
    uint32_t maxRunning;
};

// Also the order in which a pass starts tasks.
constexpr QueueDef kQueues[] = {
    {1, "Recv_NFC_Thumb", 10}, {17, "Recv_NFC_Src", 5},   {2, "Recv_FTN_Thumb", 5},
    {18, "Recv_FTN_Src", 2},   {33, "Send_NFC_Thumb", 5}, {49, "Send_NFC_Src", 5},
    {34, "Send_FTN_Thumb", 2}, {50, "Send_FTN_Src", 2},   {52, "Send_Offline", 2},
};

// HasSourceTask looks these up with at(), so a key listed here needs its row in kQueues.
constexpr uint8_t kSourceKeys[] = {17, 18, 49, 50, 52};

// Statuses given to a task because a sibling won. Such an end stays silent even when the task asks
// to notify; otherwise one file would be reported twice and the cancels in NotifyFinished would
// set off further rounds.
bool LostToTwin(uint32_t status) {
    return status == TaskStatus_Cancel_FTNComplete_30 || status == TaskStatus_Cancel_NFCComplete_31 ||
           status == TaskStatus_Cancel_NFCTransfer_34;
}

}  // namespace

CTaskMgr::CTaskMgr(CVXTaskBase* task)
    : CVXTimer(0, task),
      m_pTask(task ? task : CVXTaskBase::GetCurrentTask()),
      m_pHashCalc(std::make_unique<CSHACalculator>()) {
    // Every key of kQueues has its queue from here on, which is why the pass and the lock code use
    // GetQueue's result without a null test.
    for (const QueueDef& q : kQueues)
        m_mapQueues.emplace(q.key, std::make_unique<CTaskQueue>(q.name, q.maxRunning));
}

CTaskMgr::~CTaskMgr() {
    KillTimer(-1);
    for (auto& [key, queue] : m_mapQueues) queue->Clear();
}

void CTaskMgr::CheckOnTask() const {
    assert(CVXTaskBase::GetCurrentTask() == m_pTask && "runs on LTMainThread");
}

CTaskQueue* CTaskMgr::GetQueue(uint8_t key) {
    auto it = m_mapQueues.find(key);
    return it == m_mapQueues.end() ? nullptr : it->second.get();
}

bool CTaskMgr::PushTask(CTask* task) {
    CheckOnTask();
    // A null task and a key without a queue both end up as a null queue, and so as false.
    CTaskQueue* queue = task ? GetQueue(task->Key()) : nullptr;
    return queue && queue->Push(task->TaskId(), task);
}

void CTaskMgr::KickNextTask() {
    KillTimer(kTimerNextTask);
    SetTimer(kNextTaskDelayMs, kTimerNextTask, 1);
}

void CTaskMgr::StartNextTask() {
    CheckOnTask();
    bool started = false;
    for (const QueueDef& q : kQueues) {
        const bool sendSrc = q.key == 49 || q.key == 50;
        const char* channel = q.key == 49 ? "NFC" : "FTN";
        if (sendSrc) vxsyslog(VXLOG_INFO, kTag, __LINE__, "StartNextTask pTask_Send_%s_Src", channel);
        // The counted reference keeps the task alive through Run, even if it ends there and the
        // queue lets go of it.
        CRefPtr<CTask> task = GetQueue(q.key)->Get();
        if (sendSrc) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__,
                     "StartNextTask pTask_Send_%s_Src Run(), pTask_Send_%s_Src[%d]", channel, channel,
                     task ? 0 : 1);
        }
        if (!task) continue;
        task->Run();
        // This blocks the thread: a pass that starts a task from all nine queues spends 90 ms
        // here.
        vx_msleep(kPauseAfterStartMs);
        started = true;
    }
    // One pass starts at most one task per queue, so filling a queue of limit 10 takes ten passes.
    // The pass that starts nothing arms no timer.
    if (started) {
        KickNextTask();
    } else {
        LogQueueState();
    }
}

void CTaskMgr::OnTaskStartFTN(CTask* task, const vx::strutf8& fileId) {
    CheckOnTask();
    if (task->Key() != 18 && task->Key() != 50) return;
    if (!m_pListener) return;
    // A file-server start has a file id but no LAN endpoint, so an empty one is passed;
    // OnTaskStartNFC does the reverse. OnSessionNew comes before OnSessionStart in both.
    m_pListener->OnSessionNew(task->Session(), LiteTransfer::LanEndpoint{}, fileId);
    m_pListener->OnSessionStart(task->Session());
}

void CTaskMgr::OnTaskStartNFC(CTask* task, const LiteTransfer::LanEndpoint& endpoint) {
    CheckOnTask();
    if (task->Key() != 17 && task->Key() != 49) return;
    if (!m_pListener) return;
    m_pListener->OnSessionNew(task->Session(), endpoint, vx::strutf8());
    m_pListener->OnSessionStart(task->Session());
}

void CTaskMgr::OnTaskProgress(CTask* task, uint64_t done, uint64_t total) {
    CheckOnTask();
    const uint8_t key = task->Key();
    const bool tellListener = key == 17 || key == 49 || key == 18 || key == 50;
    if (tellListener && m_pListener) m_pListener->OnSessionProgress(task->Session(), done, total);
    // A LAN task that moves data wins its part of the file: its file-server twin stops.
    uint8_t twinKey = 0;
    // The twin has the FTN bit in place of the NFC bit: 49 - 1 + 2 = 50. File-server and offline
    // keys leave 0, so their progress cancels nothing.
    switch (key) {
        case 1:
            twinKey = 2;
            break;
        case 17:
            twinKey = 18;
            break;
        case 33:
            twinKey = 34;
            break;
        case 49:
            twinKey = 50;
            break;
        default:
            break;
    }
    // Repeated on each progress report; once the twin is gone, CancelTask finds nothing and
    // returns false.
    if (twinKey)
        CancelTask(MakeQueueTaskId(task->Session()->uSessionID, twinKey), TaskStatus_Cancel_NFCTransfer_34);
}

void CTaskMgr::ParkTask(CTask* task) {
    CheckOnTask();
    if (CTaskQueue* queue = GetQueue(task->Key())) queue->MoveToZombie(task->TaskId());
    KickNextTask();
}

void CTaskMgr::OnTaskComplete(CTask* task, uint32_t status, int32_t failCode, bool bNotify) {
    CheckOnTask();
    CRefPtr<CTask> hold(task);  // the queue's reference goes with Remove
    task->SetCompleted();
    CTaskQueue* queue = GetQueue(task->Key());
    // Removal comes first for two reasons: HasSourceTask must not count the ending task, and
    // CancelSessionTasks also tries the ending task's own key, which would cancel it again. It
    // also makes a second end harmless, as Remove then fails and only the kick is left.
    if (queue && queue->Remove(task->TaskId())) {
        task->Report(status);
        const uint64_t sessionId = task->Session()->uSessionID;
        // A notified end speaks for the session unless a sibling had won. An unnotified source end
        // is passed on only when no source task is left: 49 failing while 50 is still queued says
        // nothing, because 50 will decide.
        if (bNotify && !LostToTwin(status)) {
            NotifyFinished(task, status, failCode);
        } else if (!bNotify && task->IsSource() && !HasSourceTask(sessionId)) {
            // No twin is left to decide the file: this end is the session's.
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "] last source task ended unnotified[%s]",
                     sessionId, task->TaskId(), TaskStatusText(status));
            NotifyFinished(task, status, failCode);
        }
    }
    KickNextTask();
}

void CTaskMgr::NotifyFinished(CTask* task, uint32_t status, int32_t failCode) {
    struct Row {
        uint8_t key;
        const char* what;
        bool bSend, bSource, bThumb;
        // 0 means that no sibling is cancelled.
        uint32_t cancelStatus;
    };
    // A thumbnail's end cancels only thumbnails, a source's end cancels sources too. Row 50 spares
    // the thumbnails: 49 and 52 get status 30 while 33 and 34 go on.
    static constexpr Row kRows[] = {
        {1, "Recv_NFC Finished", false, false, true, 31},
        {17, "Recv_NFC Finished", false, true, true, 31},
        {2, "Recv_FTN Finished", false, false, true, 30},
        {18, "Recv_FTN Finished", false, true, true, 30},
        {33, "Send_NFC Finished", true, false, true, 31},
        {49, "Send_NFC Finished", true, true, true, 31},
        {34, "Send_FTN Finished, Cancel NFC", true, false, true, 30},
        {50, "Send_FTN Finished, Cancel NFC", true, true, false, 30},
        {52, "Send_Offline Finished, Cancel None", true, false, false, 0},
    };
    CSession* session = task->Session();
    for (const Row& row : kRows) {
        if (row.key != task->Key()) continue;
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[%d] %s",
                 session->uSessionID, task->TaskId(), task->IsThumb() ? 1 : 0, row.what);
        // Siblings are cancelled before the listener is told, and without a listener too. Their
        // ends carry 30 or 31, which LostToTwin keeps silent.
        if (row.cancelStatus) {
            CancelSessionTasks(session->uSessionID, row.bSend, row.bSource, row.bThumb, row.cancelStatus);
        }
        if (!m_pListener) return;
        if (task->IsSource()) {
            m_pListener->OnSessionComplete(session, status, failCode);
        } else {
            m_pListener->OnSessionThumbUpdate(session, status, failCode);
        }
        return;
    }
}

bool CTaskMgr::CancelTask(uint64_t taskId, uint32_t status) {
    CheckOnTask();
    CTaskQueue* queue = GetQueue(TaskIdKey(taskId));
    if (!queue) return false;
    // bStarted is read before Cancel takes the task out of its queue. False therefore means either
    // no such task or one that was cancelled while waiting.
    CTaskQueue::Found found = queue->Find(taskId);
    if (!found.task) return false;
    found.task->Cancel(status);
    return found.bStarted;
}

bool CTaskMgr::CancelSessionTasks(uint64_t uSessionID, bool bSend, bool bSource, bool bThumb,
                                  uint32_t status) {
    CheckOnTask();
    static constexpr uint8_t kSendSrc[] = {50, 49, 52}, kSendThumb[] = {34, 33};
    static constexpr uint8_t kRecvSrc[] = {18, 17}, kRecvThumb[] = {2, 1};
    bool sourceStarted = false;
    if (bSource) {
        // The arrays hold three and two keys and so differ in type; the spans give both branches
        // one type.
        for (uint8_t key : bSend ? std::span<const uint8_t>(kSendSrc) : std::span<const uint8_t>(kRecvSrc)) {
            if (CancelTask(MakeQueueTaskId(uSessionID, key), status)) sourceStarted = true;
        }
    }
    if (bThumb) {
        for (uint8_t key :
             bSend ? std::span<const uint8_t>(kSendThumb) : std::span<const uint8_t>(kRecvThumb)) {
            CancelTask(MakeQueueTaskId(uSessionID, key), status);
        }
    }
    return sourceStarted;
}

void CTaskMgr::CancelAll(uint32_t status) {
    CheckOnTask();
    for (auto& [key, queue] : m_mapQueues) {
        // The queue is asked afresh each round because one Cancel can end other tasks as well. In
        // a send session, 49 ending with 32 also takes 50 and 52 away with 31, before the loop
        // reaches their queues.
        for (CTaskQueue::Found found = queue->PeekAny(); found.task; found = queue->PeekAny()) {
            found.task->Cancel(status);
            if (queue->Find(found.task->TaskId()).task.get() == found.task.get()) {
                // A task whose Cancel did not end it would hold this loop forever: end it here.
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "uTaskID[%" PRIu64 "] still queued after Cancel",
                         found.task->TaskId());
                OnTaskComplete(found.task.get(), status, 0, true);
            }
        }
    }
}

bool CTaskMgr::HasSourceTask(uint64_t uSessionID) const {
    for (uint8_t key : kSourceKeys) {
        const CTaskQueue& queue = *m_mapQueues.at(key);
        if (queue.Find(MakeQueueTaskId(uSessionID, key)).task) return true;
    }
    return false;
}

bool CTaskMgr::HasTask(uint64_t uSessionID) const {
    for (const auto& [key, queue] : m_mapQueues) {
        // The key is part of the id, so the id has to be rebuilt for each queue.
        if (queue->Find(MakeQueueTaskId(uSessionID, key)).task) return true;
    }
    return false;
}

void CTaskMgr::LockFtn(uint8_t thumbKey, uint8_t srcKey, uint32_t timerId) {
    // Restarting the timer makes the lock last 5000 ms from the latest call. Each direction has
    // its own timer id, so one expiring leaves the other locked.
    KillTimer(timerId);
    GetQueue(thumbKey)->SetLock(true);
    GetQueue(srcKey)->SetLock(true);
    SetTimer(kFtnLockMs, timerId, 1);
}

void CTaskMgr::LockFtnSend() {
    CheckOnTask();
    LockFtn(34, 50, kTimerUnlockFtnSend);
}

void CTaskMgr::LockFtnRecv() {
    CheckOnTask();
    LockFtn(2, 18, kTimerUnlockFtnRecv);
}

void CTaskMgr::LogQueueState() const {
    std::string text = "QueueState: {[Name], [Running/Max], [Waiting], [Lock]}";
    for (const auto& [key, queue] : m_mapQueues) text += queue->FormatState();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "%s", text.c_str());
}

void CTaskMgr::OnTimer(uint32_t id) {
    switch (id) {
        case kTimerNextTask:
            StartNextTask();
            break;
        case kTimerUnlockFtnSend:
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "Timeout && Unlock FTNSend");
            GetQueue(34)->SetLock(false);
            GetQueue(50)->SetLock(false);
            // Passes stop once nothing can start, so tasks held back by the lock need this kick to
            // get going.
            KickNextTask();
            break;
        case kTimerUnlockFtnRecv:
            vxsyslog(VXLOG_INFO, kTag, __LINE__, "Timeout && Unlock FTNRecv");
            GetQueue(2)->SetLock(false);
            GetQueue(18)->SetLock(false);
            KickNextTask();
            break;
        default:
            break;
    }
}
