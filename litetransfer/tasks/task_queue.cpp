/*
 * Moves tasks through three maps keyed by task id: Push puts a task into waiting, Get starts it by
 * moving it to running, and MoveToZombie parks a running one, which frees its slot because the
 * limit counts running tasks only. An id sits in at most one map, since Push refuses known ids and
 * both moves extract the node before inserting it elsewhere. Nothing here takes a mutex, so the
 * calls must come from one thread.
 */
#include "litetransfer/tasks/task_queue.h"

#include <cinttypes>

#include "platform/base/log.h"

namespace {
constexpr const char* kTag = "litetransfer.TaskQueue";
}

// The logged session id is the low 48 bits of the task id. The counts are read during the call, so
// a line logged after a move shows the new state.
void CTaskQueue::LogEntry(int level, const char* what, uint64_t taskId) const {
    vxsyslog(level, kTag, __LINE__,
             "[%s], uSessionID[%" PRIu64 "], uTaskID[%" PRIu64
             "], %s, [%u/%u]Running, [%u]Waiting, [%u]Zombie",
             m_szName, static_cast<uint64_t>(taskId & 0xFFFFFFFFFFFFULL), taskId, what, RunningCount(),
             m_dwMaxRunning, WaitingCount(), ZombieCount());
}

bool CTaskQueue::Push(uint64_t taskId, CTask* task) {
    const char* found = m_Waiting.count(taskId)   ? "Waiting Found"
                        : m_Running.count(taskId) ? "Running Found"
                        : m_Zombie.count(taskId)  ? "Zombie Found"
                                                  : nullptr;
    if (found) {
        LogEntry(VXLOG_ERROR, found, taskId);
        return false;
    }
    m_Waiting.emplace(taskId, CRefPtr<CTask>(task));
    LogEntry(VXLOG_INFO, "Push Success", taskId);
    return true;
}

CRefPtr<CTask> CTaskQueue::Get() {
    if (m_bLock) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Get Failed, {[%s], [%u/%u], [%u], [%d]}", m_szName,
                 RunningCount(), m_dwMaxRunning, WaitingCount(), m_bLock);
        return {};
    }
    if (m_Waiting.empty()) return {};
    if (RunningCount() >= m_dwMaxRunning) {
        vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "Get Failed, {[%s], [%u/%u], [%u], [%u], [%d]}", m_szName,
                 RunningCount(), m_dwMaxRunning, WaitingCount(), ZombieCount(), 0);
        return {};
    }
    // The map is ordered by id, so this takes the lowest waiting id: (34 << 48) | 9 goes before
    // (50 << 48) | 5. Task and key are read before the insert, which empties the node handle.
    auto node = m_Waiting.extract(m_Waiting.begin());
    CRefPtr<CTask> task = node.mapped();
    const uint64_t taskId = node.key();
    m_Running.insert(std::move(node));
    LogEntry(VXLOG_INFO, "Get Success", taskId);
    return task;
}

bool CTaskQueue::Remove(uint64_t taskId) {
    bool removed = false;
    if (m_Waiting.erase(taskId)) {
        LogEntry(VXLOG_INFO, "Remove from Waiting", taskId);
        removed = true;
    }
    if (m_Running.erase(taskId)) {
        LogEntry(VXLOG_INFO, "Remove from Running", taskId);
        removed = true;
    }
    if (m_Zombie.erase(taskId)) removed = true;
    return removed;
}

CTaskQueue::Found CTaskQueue::Find(uint64_t taskId) const {
    if (auto it = m_Waiting.find(taskId); it != m_Waiting.end()) return {it->second, false};
    if (auto it = m_Running.find(taskId); it != m_Running.end()) return {it->second, true};
    if (auto it = m_Zombie.find(taskId); it != m_Zombie.end()) return {it->second, true};
    // An unknown id gives a null task with bStarted false, the same flag as a waiting task, so
    // callers have to look at the task first.
    return {};
}

CTaskQueue::Found CTaskQueue::PeekAny() const {
    if (!m_Waiting.empty()) return {m_Waiting.begin()->second, false};
    if (!m_Running.empty()) return {m_Running.begin()->second, true};
    if (!m_Zombie.empty()) return {m_Zombie.begin()->second, true};
    return {};
}

bool CTaskQueue::MoveToZombie(uint64_t taskId) {
    auto node = m_Running.extract(taskId);
    if (!node) {
        LogEntry(VXLOG_ERROR, "MoveToZombie not Running", taskId);
        return false;
    }
    m_Zombie.insert(std::move(node));
    return true;
}

std::string CTaskQueue::FormatState() const {
    char text[160];
    snprintf(text, sizeof(text), "{[%s], [%u/%u], [%u], [%d]}", m_szName, RunningCount(), m_dwMaxRunning,
             WaitingCount(), m_bLock);
    return text;
}

void CTaskQueue::Clear() {
    for (TaskMap* list : {&m_Waiting, &m_Running, &m_Zombie}) {
        // Detaching comes before the release because a reference handed out by Get, Find or
        // PeekAny can keep the task alive after the queue has dropped its own.
        for (auto& [id, task] : *list) task->DetachOwner();
        list->clear();
    }
}
