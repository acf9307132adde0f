// The storage task manager's interfaces: INEXTaskMgr, through which a storage page adds, lists and
// controls file tasks of a device and storage account, and INEXTaskNotify, the host event through
// which the managers tell every subscriber of a task's progress, completion and status. Both are
// called on the host's main thread only.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/host/mv_string.h"
#include "webbridge/nas_task_record.h"

struct INEXTaskMgr : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{68435996-A561-49D5-B524-9C69B94EB351}");
    // Counters are only added to.
    virtual HRESULT QueryTaskList(uint64_t din, const CMVStringW& account, int32_t queryType, webbridge::NASTaskMap* out,
                                  uint32_t* failed, uint32_t* success, uint32_t* cancelled) = 0;         // 3
    virtual HRESULT OperateTasks(uint64_t din, const CMVStringW& account, int32_t action,
                                 const std::vector<CMVStringW>& keys) = 0;                                // 4
    virtual HRESULT GetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key,
                                  int16_t* status) = 0;                                                   // 5
    virtual HRESULT SetTaskStatus(uint64_t din, const CMVStringW& account, const CMVStringW& key,
                                  int16_t status) = 0;                                                    // 6
    virtual HRESULT AddUploadTasks(uint64_t din, const CMVStringW& account, CMVStringW remoteFolder,
                                   const std::vector<CMVStringW>& localPaths, webbridge::NASTaskMap* out) = 0;  // 7
    virtual HRESULT AddDownloadTasks(uint64_t din, const CMVStringW& account, CMVStringW localFolder,
                                     const std::vector<webbridge::NASRemoteFile>& files,
                                     webbridge::NASTaskMap* out) = 0;                                      // 8
    virtual HRESULT PutTask(uint64_t din, const CMVStringW& account, const CMVStringW& key, IMVData* record) = 0;  // 9
    virtual HRESULT RemoveTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) = 0;        // 10
    virtual HRESULT RetryTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) = 0;         // 11
    virtual HRESULT CancelTask(uint64_t din, const CMVStringW& account, const CMVStringW& key) = 0;        // 12
};

struct INEXTaskNotify : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{258BADB8-337A-4956-8A39-164125B87F5C}");
    // `type` 1: progress only (speed 0); 3: with a new speed.
    virtual HRESULT OnTaskTransferProgress(uint64_t din, const CMVStringW* account, const CMVStringW* key, int32_t type,
                                           uint64_t progress, uint64_t max, double speed) = 0;  // 3
    virtual HRESULT OnTaskTransferComplete(uint64_t din, const CMVStringW* account, const CMVStringW* key,
                                           int32_t error) = 0;  // 4
    virtual HRESULT OnTaskStatuschange(uint64_t din, const CMVStringW* account, const CMVStringW* key,
                                       int16_t status) = 0;  // 5
};
