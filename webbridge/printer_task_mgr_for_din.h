// CPrinterTaskMgrForDin: the print jobs of one printer bound as a device. It uploads a task's file
// as a small file (business id 2251 for file type 1, else 2154), follows the upload in the
// conversation's send message, hands the uploaded file to the printer through the engine's print
// command, follows the job's notices in the print message, judges jobs without a result as
// unknown 60 s after the last upload, and keeps every task in its task index. Statuses 28, 11 and
// 29 are final: no notice moves a task out of them.
// Host main thread only: the task manager's calls, the engine's events and the timer come there.
// Reference-counted (starts at 1); its owner calls Shutdown before it lets go of its reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "devicewnd/print_task.h"
#include "platform/com/bstr.h"
#include "platform/host/mv_data.h"
#include "plugin/contact_list_forwarders.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/event_interfaces.h"
#include "plugin/weak_ref.h"
#include "webbridge/task_index_storage.h"

namespace webbridge {

enum PrintTaskStatus : int32_t {
    PrintStatus_Sending = 2,
    PrintStatus_Progress = 3,
    PrintStatus_Sent = 5,
    PrintStatus_SendFailed = 6,
    PrintStatus_PrintFailed = 11,
    PrintStatus_Printing = 27,
    PrintStatus_Printed = 28,
    PrintStatus_Unknown = 29,
};

class CPrinterTaskMgrForDin : public ITaskIndexOwner {
public:
    static constexpr uint32_t kTimeoutMs = 60000;
    static constexpr uint32_t kBusinessIdType1 = 2251;
    static constexpr uint32_t kBusinessIdOther = 2154;

    explicit CPrinterTaskMgrForDin(uint64_t din);
    CPrinterTaskMgrForDin(const CPrinterTaskMgrForDin&) = delete;
    CPrinterTaskMgrForDin& operator=(const CPrinterTaskMgrForDin&) = delete;

    ULONG AddRef() { return ++m_nRef; }
    ULONG Release();
    // Unsubscribes, stops the timer, saves and closes the index; nothing runs afterwards.
    void Shutdown();

    // A new task; `task` receives the status, the cookie and the send message's identity.
    void AddTask(devicewnd::PrintTask* task);
    // Uploads again the task whose send message carries `sessionId`, when it is not printing.
    void ResendTask(uint64_t sessionId);

    // The engine's events and the timer.
    HRESULT OnProgress(uint64_t cookie, uint64_t progress, uint64_t max);
    HRESULT OnSendResult(uint64_t cookie, int32_t error, BSTR fileKey, BSTR fileKey2);
    HRESULT OnPrintResult(int32_t type, BSTR jobId, uint64_t din, int32_t value);
    HRESULT OnTimeout(uint32_t id);

    // ITaskIndexOwner.
    void PutLoadedRecord(IMVData* record) override;
    bool IsTaskMapDirty() const override { return m_bDirty != 0; }
    void ForEachRecord(const std::function<void(IMVData*)>& visit) const override;

    // The posted save of the index.
    void SaveIndex();
    const TaskIndexStorage& Index() const { return m_index; }

private:
    // A task handed to the printer, under its job id (the cookie of the upload that succeeded).
    struct Printing {
        devicewnd::PrintTask task;
        uint64_t u64FirstId = 0;
    };

    ~CPrinterTaskMgrForDin();
    void LoadTasks();
    // Uploads `task` (status 2); false, with nothing changed, without an engine.
    bool Upload(devicewnd::PrintTask& task);
    void UpdatePrintMsg(const devicewnd::PrintTask& task, bool printMessage);
    IMVData* FindRecord(uint64_t firstId) const;
    void StoreRecord(const devicewnd::PrintTask& task, uint64_t firstId);
    void SetRecordStatus(uint64_t firstId, int32_t status, const int32_t* progress = nullptr);
    void SetDirty();
    // The sending task whose current upload is `cookie`.
    std::map<uint64_t, devicewnd::PrintTask>::iterator SendingOfCookie(uint64_t cookie);

    plugin::EventDelegateHolder<CPrinterTaskMgrForDin, plugin::TimerForwarder> m_timerSink{this};
    std::atomic<ULONG> m_nRef{1};
    const uint64_t m_u64Din;
    plugin::EventDelegateHolder<CPrinterTaskMgrForDin, plugin::FileTransferEventsForwarder> m_transferSink{this};
    plugin::EventDelegateHolder<CPrinterTaskMgrForDin, plugin::DeviceEventsForwarder> m_deviceSink{this};
    std::map<uint64_t, CComPtr<IMVData>> m_mapRecords;  // by first id
    // Tasks whose upload runs, failed or stalled, by the id their send message carries; a task's
    // session id is its current upload's cookie.
    std::map<uint64_t, devicewnd::PrintTask> m_mapSending;
    std::map<uint64_t, Printing> m_mapPrinting;         // by job id
    TaskIndexStorage m_index{*this};
    uint32_t m_bDirty = 0;
    bool m_bSavePosted = false;
    bool m_bShutDown = false;
    plugin::WeakRefOwner<CPrinterTaskMgrForDin> m_weak{this};
};

}  // namespace webbridge
