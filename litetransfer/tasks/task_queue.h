// One named queue of the task manager: waiting, running and parked ("zombie") tasks by task id, with
// a limit on running tasks and a lock that keeps waiting tasks waiting. Runs on "LTMainThread".
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "litetransfer/tasks/task.h"

class CTaskQueue {
public:
    CTaskQueue(const char* name, uint32_t maxRunning) : m_szName(name), m_dwMaxRunning(maxRunning) {}

    struct Found {
        CRefPtr<CTask> task;
        bool bStarted = false;
    };

    // Refused when the id is already in any list.
    bool Push(uint64_t taskId, CTask* task);
    // The oldest waiting task, moved to running; none when locked, empty or at the limit.
    CRefPtr<CTask> Get();
    bool Remove(uint64_t taskId);
    Found Find(uint64_t taskId) const;
    bool MoveToZombie(uint64_t taskId);
    Found PeekAny() const;
    void SetLock(bool locked) { m_bLock = locked ? 1 : 0; }
    bool IsLocked() const { return m_bLock != 0; }
    std::string FormatState() const;
    // Drops every task, first telling each that its manager is gone.
    void Clear();

    const char* Name() const { return m_szName; }
    uint32_t MaxRunning() const { return m_dwMaxRunning; }
    uint32_t RunningCount() const { return static_cast<uint32_t>(m_Running.size()); }
    uint32_t WaitingCount() const { return static_cast<uint32_t>(m_Waiting.size()); }
    uint32_t ZombieCount() const { return static_cast<uint32_t>(m_Zombie.size()); }

private:
    void LogEntry(int level, const char* what, uint64_t taskId) const;

    using TaskMap = std::map<uint64_t, CRefPtr<CTask>>;
    TaskMap m_Waiting;
    TaskMap m_Running;
    TaskMap m_Zombie;
    const char* m_szName;
    uint32_t m_dwMaxRunning;
    uint8_t m_bLock = 0;
};
