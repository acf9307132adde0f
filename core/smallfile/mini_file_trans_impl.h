// The small-file transfer: uploads files and buffers to the back end's small-file servers and
// downloads them again. Tasks wait in a queue of at most 21 and run at most four at a time, each on
// a thread of its own; a transfer needs the authorisation record that "ConfigPushSvc.RTOSReq"
// fetches and a timer refreshes. AddTask and its four forms may be called on any thread (the queue
// is locked); the scheduling, the authorisation and the task records' destruction run on "Main".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/async_method.h"
#include "core/smallfile/mini_file_trans_info.h"
#include "core/transport/cs_sender.h"
#include "platform/base/async_call.h"
#include "platform/base/timer.h"

// The authorisation record made from the RTOSReq reply; fields 7, 8, 10 and 11 are server
// addresses (network order, 0 for none). Fields 2 to 6, 9 and 12 are kept and not acted on.
struct tag_st_minifile_auth {
    uint32_t dwReserved = 0;
    uint32_t dwField2 = 0;
    std::string bufField3;
    std::array<uint32_t, 9> dwFields4To12{};
    std::string bufAuthKey;   // travels as "authkey"; never logged
    uint32_t dwLifeTime = 0;  // seconds
};

class CMiniFileTransIMPL : public CBICSSenderSink, public CAsynCall, public CVXTimer {
public:
    static constexpr size_t kMaxQueued = 21;
    static constexpr int kMaxRunning = 4;
    static constexpr uint32_t kBufferFileType = 2251;
    static constexpr uint32_t kMinRefreshMs = 300000;

    CMiniFileTransIMPL();
    ~CMiniFileTransIMPL() override;

    // `source` is the local path (file upload), the data (buffer upload) or the file id (download);
    // `fileKey` is a download's key. False, with nothing queued and no callback, for bad arguments
    // or a full queue; otherwise the cookie is written at once.
    bool AddTask(const uint8_t* source, uint32_t len, const std::string& fileKey, uint32_t keyFlags,
                 uint32_t medium, uint32_t fileType, uint32_t direction, uint64_t* cookie,
                 const tag_st_minifile_callbacks& callbacks);
    bool MiniFileUploadFile(const std::string& path, uint32_t fileType, uint64_t* cookie,
                            const tag_st_minifile_callbacks& callbacks, uint32_t keyFlags);
    bool MiniFileDownloadToFile(const std::string& fileId, uint32_t fileType, const std::string& fileKey,
                                uint64_t* cookie, const tag_st_minifile_callbacks& callbacks);
    bool MiniFileUploadBuffer(const CBIBuffer& data, uint64_t* cookie,
                              const tag_st_minifile_callbacks& callbacks);
    bool MiniFileDownloadToBuffer(const std::string& fileId, const std::string& fileKey, uint64_t* cookie,
                                  const tag_st_minifile_callbacks& callbacks);

    // On "Main" (posted when called elsewhere). With `dropAuth` the authorisation record goes first.
    // Without one it is fetched and nothing starts; else queued tasks start until four run.
    void ScheduleTask(bool dropAuth);
    // A fetch that cannot be sent, is refused, or gives up after its retries ends every queued task
    // with one failure report.
    void FetchAuthKey();
    // A finished task: its thread is waited for and the record deleted.
    void DestoryTask(CMiniFileTransInfo* task);

    void OnReply(tag_pt_obj* reply, tag_pt_cs_rq* request) override;
    void OnTimeOut(tag_pt_cs_rq* request) override;
    void OnTimer(uint32_t id) override;

    size_t GetQueueSize() const;
    int GetRunningCount() const { return m_nRunning.load(); }

private:
    // The server of the next task: a non-zero address among fields 7, 8, 10 and 11, each with the
    // two ports, picked by the time in seconds. False without a record, a key or an address.
    bool GetTransferInfo(tag_st_minifile_server* server) const;
    // Takes the first queued task and starts its thread; false when none waits.
    bool StartNextTask();
    // On "Main": every queued task ends with the failure of a task that has no server.
    void FailQueuedTasks();
    static int32_t NoServerResult(const CMiniFileTransInfo& task);
    // The one completion of a task, with what it holds for its kind.
    static void Report(const CMiniFileTransInfo& task, int32_t result);
    static void RunTask(CMiniFileTransIMPL* self, CMiniFileTransInfo* task);
    uint32_t NextCookie();

    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<CMiniFileTransInfo>> m_queue;
    std::atomic<int> m_nRunning{0};
    std::unique_ptr<tag_st_minifile_auth> m_pAuthInfo;  // "Main" only
    uint8_t m_bFetchingAuth = 0;
    uint32_t m_nAuthRetry = 0;
    std::atomic<uint32_t> m_dwCookieCounter{0};
};

// Created on first use (after "Main" exists), never destroyed.
CMiniFileTransIMPL* GetMiniFileTransIMPL();

using tag_ac_CMiniFileTransIMPLScheduleTask = tag_ac_method<&CMiniFileTransIMPL::ScheduleTask>;
using tag_ac_CMiniFileTransIMPLDestoryTask = tag_ac_method<&CMiniFileTransIMPL::DestoryTask>;
