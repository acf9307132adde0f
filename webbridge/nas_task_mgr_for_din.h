// CNASTaskMgrForDin: the file tasks of one storage device and storage account. It keeps the task
// map and its index, drives the device through data point 90002 (start a download, cancel tasks)
// and the engine's file transfer (uploads, incoming files), follows the device's answers and
// reports (delivered as data points, or fetched by a CGI request after a push), moves a downloaded
// file into place, writes a conversation message when a task finishes and tells the subscribers of
// INEXTaskNotify. The index is saved once per main-loop turn after the task map or a status
// changed, and when the manager shuts down.
// Host main thread only: the task manager's calls, the host events and the CGI replies come there.
// Reference-counted; its owner calls Shutdown before it lets go of its reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/host/mv_data.h"
#include "plugin/cgi_request.h"
#include "plugin/engine_interfaces.h"
#include "plugin/event_delegate.h"
#include "plugin/weak_ref.h"
#include "webbridge/nas_device_messages.h"
#include "webbridge/nas_task_record.h"
#include "webbridge/task_index_storage.h"
#include "webbridge/transfer_speed_meter.h"

namespace webbridge {

class CNASTaskMgrForDin : public plugin::ICgiResultListener, public ITaskIndexOwner {
public:
    CNASTaskMgrForDin(uint64_t din, const CMVStringW& account);
    CNASTaskMgrForDin(const CNASTaskMgrForDin&) = delete;
    CNASTaskMgrForDin& operator=(const CNASTaskMgrForDin&) = delete;

    ULONG AddRef() { return ++m_nRef; }
    ULONG Release();
    // Unsubscribes, saves and closes the index and drops the CGI sender; nothing runs afterwards.
    void Shutdown();

    // The task model.
    HRESULT AddUploadTasks(const CMVStringW& remoteFolder, const std::vector<CMVStringW>& localPaths, NASTaskMap* out);
    HRESULT AddDownloadTasks(const CMVStringW& localFolder, const std::vector<NASRemoteFile>& files, NASTaskMap* out);
    HRESULT PutTask(const CMVStringW& key, IMVData* record);
    HRESULT RemoveTask(const CMVStringW& key);
    HRESULT CancelTask(const CMVStringW& key);
    HRESULT RetryTask(const CMVStringW& key);
    HRESULT OperateTasks(int32_t action, const std::vector<CMVStringW>& keys);
    HRESULT QueryTaskList(int32_t queryType, NASTaskMap* out, uint32_t* failed, uint32_t* success,
                          uint32_t* cancelled);
    HRESULT GetTaskStatus(const CMVStringW& key, int16_t* status);
    HRESULT SetTaskStatus(const CMVStringW& key, int16_t status);

    // The data-point subscription's deliveries and push notice.
    HRESULT OnRecvDataPoint(IMVData* inst, BSTR apiName, IMVData* point);
    HRESULT OnAckDataPoint(uint64_t din, uint32_t kind, uint32_t cookie, IMVData* point);
    HRESULT OnPushMsg(uint64_t din, IMVArray* notifies);
    void OnCgiResult(uint32_t requestId, BOOL success, const std::wstring& reply, IMVData* request) override;

    // The engine's file-transfer events.
    HRESULT OnTransferProgress(uint64_t cookie, uint64_t progress, uint64_t max);
    HRESULT OnTransferComplete(uint64_t cookie, int32_t error, IMVData* info);
    HRESULT OnFileInCome(uint64_t cookie, IMVData* inst);

    // ITaskIndexOwner.
    void PutLoadedRecord(IMVData* record) override;
    bool IsTaskMapDirty() const override { return m_bDirty != 0; }
    void ForEachRecord(const std::function<void(IMVData*)>& visit) const override;

    // The posted save of the index.
    void SaveIndex();

    uint32_t RequestedValueCount() const { return m_dwRequestedValues; }
    const TaskIndexStorage& Index() const { return m_index; }

private:
    ~CNASTaskMgrForDin();
    IMVData* GetTask(const std::wstring& key) const;
    void SetDirty();
    // A status change of a record; the index is saved at the end of this main-loop turn.
    void SetStatus(IMVData* record, int16_t status);
    void ScheduleSave();
    void CancelKeys(const std::vector<std::wstring>& keys);
    void RestartKeys(const std::vector<std::wstring>& keys);

    // The device protocol.
    void SendStartDownload(const std::vector<IMVData*>& records);
    void SendTaskControl(const std::vector<std::wstring>& keys);
    void SendDataPoint(const std::string& json);
    HRESULT OnDataPoint(uint64_t din, IMVData* point);
    void ProcessDeviceMessage(const std::string& json);
    void ProcessReport(const DeviceTaskReport& report);

    // Uploads, transfers and notifications.
    void StartUpload(IMVData* record);
    // Moves the received file to the record's folder, under the first free name; false when it stays.
    bool PlaceDownloadedFile(IMVData* record, const std::wstring& received);
    void PostTaskDoneMessage(IMVData* record);
    // Type 3 with the new speed when the meter gives one, else type 1 with 0.
    std::pair<int32_t, double> UpdateSpeed(const std::wstring& key, uint64_t value);
    void DropSpeed(const std::wstring& key) { m_mapSpeed.erase(key); }
    void FireProgress(const std::wstring& key, int32_t type, uint64_t progress, uint64_t max, double speed);
    void FireComplete(const std::wstring& key, int32_t error);
    void FireStatus(const std::wstring& key, int16_t status);

    plugin::EventDelegateHolder<CNASTaskMgrForDin, plugin::FileTransferEventsForwarder> m_transferSink{this};
    plugin::EventDelegateHolder<CNASTaskMgrForDin, plugin::PushEventsForwarder> m_dataPointSink{this};
    std::atomic<ULONG> m_nRef{1};
    const uint64_t m_u64Din;
    const CMVStringW m_strAccount;
    NASTaskMap m_mapTasks;
    std::map<uint64_t, std::wstring> m_mapUploadCookies;
    std::map<uint64_t, std::wstring> m_mapDownloadCookies;
    TaskIndexStorage m_index{*this};
    uint32_t m_bDirty = 0;
    std::map<std::wstring, TransferSpeedMeter> m_mapSpeed;
    std::unique_ptr<plugin::CNEXCgiRequest> m_pCgi;
    uint32_t m_dwRequestedValues = 0;
    bool m_bSavePosted = false;
    bool m_bShutDown = false;
    plugin::WeakRefOwner<CNASTaskMgrForDin> m_weak{this};
};

}  // namespace webbridge
