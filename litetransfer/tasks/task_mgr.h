// The scheduler of all transfer tasks: nine named queues with their limits, a 50 ms pass that starts
// waiting tasks, the race between the LAN and file-server tasks of one file, and the locks that
// hold file-server tasks back while a LAN transfer of the same direction moves data.
// Runs on "LTMainThread" (checked); its timers fire there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "litetransfer/hash/sha_calculator.h"
#include "litetransfer/tasks/task_mgr_listener.h"
#include "litetransfer/tasks/task_queue.h"
#include "platform/base/refcount.h"
#include "platform/base/timer.h"

class CVXTaskBase;

class CTaskMgr : public CRefCountSafeInit0, public CVXTimer {
public:
    // Timer ids.
    enum : uint32_t { kTimerNextTask = 83921, kTimerUnlockFtnSend = 83923, kTimerUnlockFtnRecv = 83924 };

    explicit CTaskMgr(CVXTaskBase* task);
    ~CTaskMgr() override;

    void SetListener(ITaskMgrListener* listener) { m_pListener = listener; }
    void ClearListener() { m_pListener = nullptr; }

    // Queues the task in the queue of its key; the caller kicks the scheduler afterwards.
    bool PushTask(CTask* task);
    void KickNextTask();
    void StartNextTask();

    void OnTaskStartFTN(CTask* task, const vx::strutf8& fileId);
    void OnTaskStartNFC(CTask* task, const LiteTransfer::LanEndpoint& endpoint);
    void OnTaskProgress(CTask* task, uint64_t done, uint64_t total);
    // The task's active work is over but it ends later; its running place is freed.
    void ParkTask(CTask* task);
    void OnTaskComplete(CTask* task, uint32_t status, int32_t failCode, bool bNotify);
    void OnTaskComplete(CTask* task, uint32_t status, bool bNotify) {
        OnTaskComplete(task, status, 0, bNotify);
    }

    // Whether the task had been started.
    bool CancelTask(uint64_t taskId, uint32_t status);
    // Whether one of the session's source tasks had been started.
    bool CancelSessionTasks(uint64_t uSessionID, bool bSend, bool bSource, bool bThumb, uint32_t status);
    void CancelAll(uint32_t status);
    bool HasSourceTask(uint64_t uSessionID) const;
    // Whether any task of the session, source or thumbnail, is queued, running or parked.
    bool HasTask(uint64_t uSessionID) const;

    // Called by the LAN tasks on every progress report: no file-server task of that direction starts
    // until 5 s pass without another.
    void LockFtnSend();
    void LockFtnRecv();

    void LogQueueState() const;

    // Null for a key without a queue.
    CTaskQueue* GetQueue(uint8_t key);
    // The hash worker of the tasks that hash their files.
    CSHACalculator* HashCalculator() { return m_pHashCalc.get(); }

    void OnTimer(uint32_t id) override;

private:
    void CheckOnTask() const;
    void LockFtn(uint8_t thumbKey, uint8_t srcKey, uint32_t timerId);
    void NotifyFinished(CTask* task, uint32_t status, int32_t failCode);

    CVXTaskBase* m_pTask;
    std::map<uint8_t, std::unique_ptr<CTaskQueue>> m_mapQueues;
    ITaskMgrListener* m_pListener = nullptr;
    std::unique_ptr<CSHACalculator> m_pHashCalc;
};
