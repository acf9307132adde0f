// The base of every transfer task: one part (source or thumbnail) of one session over one channel,
// scheduled by the task manager in the queue of its key. Runs on "LTMainThread"; only
// `OnHashComplete` is called from the hash worker, and must post its result on.
#pragma once

#include <cstdint>

#include "litetransfer/hash/sha_calculator.h"
#include "litetransfer/lite_operate_callback.h"
#include "litetransfer/tasks/session.h"
#include "litetransfer/tasks/task_status.h"
#include "platform/base/refcount.h"

class CTaskMgr;
class CVXTaskBase;

// Queue keys: bits of channel, part and direction.
enum : uint8_t {
    kKeyNFC = 1,
    kKeyFTN = 2,
    kKeyOffline = 4,
    kKeySource = 16,
    kKeySend = 32,
};

// Bits 0-47 the session id's, bits 48-55 the key.
constexpr uint64_t MakeQueueTaskId(uint64_t uSessionID, uint8_t key) {
    return (uSessionID & 0xFFFFFFFFFFFFULL) | (static_cast<uint64_t>(key) << 48);
}
constexpr uint8_t TaskIdKey(uint64_t taskId) { return static_cast<uint8_t>(taskId >> 48); }

// A task is the sink of the hashes it asks for.
class CTask : public CSHACalcSink {
public:
    CTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op);

    // Called on the hash worker thread; `taskThread` is where the result belongs.
    void OnHashComplete(CVXTaskBase* taskThread, bool ok, uint32_t nextStep) override;
    // Closes the report record and hands it to the application when this is a source task.
    virtual void Report(uint32_t status);
    virtual void Run() = 0;
    // Must end in the manager's OnTaskComplete, which removes the task from its queue.
    virtual void Cancel(uint32_t status) = 0;

    uint64_t TaskId() const { return m_uTaskId; }
    uint8_t Key() const { return m_uKey; }
    bool IsSource() const { return (m_uKey & kKeySource) != 0; }
    bool IsThumb() const { return !IsSource(); }
    bool IsCompleted() const { return m_bCompleted != 0; }
    void SetCompleted() { m_bCompleted = 1; }
    CSession* Session() const { return m_pSession.get(); }
    // Null once the manager is gone.
    CTaskMgr* Owner() const { return m_pOwner; }
    void DetachOwner() { m_pOwner = nullptr; }
    CLiteOperateCallback* OperateCallback() const { return m_pOperate.get(); }
    TaskReportRecord& ReportRecord() { return m_report; }

    // A source task whose session's file lives in memory.
    bool IsMemorySource() const {
        return IsSource() && Session()->dwFileType == LiteTransfer::kFileTypeMemory;
    }

    // The session's fields of this task's part.
    const vx::strutf8& GetFilePath() const;
    vx::strutf8 GetFileName() const;
    const vx::stream& GetMD5() const;
    const vx::stream& GetSHA() const;
    const vx::stream& GetSHA3() const;
    uint64_t GetFileSize() const;

    // A memory download larger than this is refused (setting "litetransfer.memory_download_max_bytes").
    static constexpr int64_t kDefaultMemoryDownloadMaxBytes = 64 * 1024 * 1024;

protected:
    // Why a receive task must not fetch its part, checked before anything is allocated or fetched:
    // 0 when it may; else the status it ends with. A file part needs a local path (none when the
    // peer's name was refused: 16) and room for its size (17); a memory part must fit the
    // memory-download cap (20).
    uint32_t ReceiveRefusal() const;
    // Checks a file download in its temporary file against the part's size and 10 MB MD5, then moves
    // it to the part's path: status 2; 47 when a check failed (the temporary file is deleted); 46
    // when the move failed (the download stays under its temporary name).
    uint32_t MoveDownloadIntoPlace(const vx::strutf8& tempPath);
    // Deletes the temporary file of a download that failed or was cancelled: every download
    // starts its file afresh, so a partial one is of no use.
    static void DropTempFile(const vx::strutf8& tempPath);
    // A log line under `tag` that starts with the session, the task and the thumbnail mark.
    void LogTask(const char* tag, int level, int line, const char* format, ...) const
        __attribute__((format(printf, 5, 6)));

private:
    CTaskMgr* m_pOwner;  // the manager owns its queued tasks, so a counted reference would be a cycle
    CRefPtr<CSession> m_pSession;
    uint64_t m_uTaskId;
    uint8_t m_uKey;
    uint8_t m_bCompleted = 0;
    CRefPtr<CLiteOperateCallback> m_pOperate;
    TaskReportRecord m_report;
};
