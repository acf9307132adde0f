// One HTTP transfer at a time for a task of the lite transfer: a download from the file server or
// a LAN device into a file or memory, or an upload to the file server block by block (with a
// Range header, or as ftn_handler blocks), block sizes following the measured speed, failed
// requests retried on a timer. A request that moves fewer than "litetransfer.http_low_speed_bytes"
// (1024) in any "litetransfer.http_low_speed_interval_ms" (30000) times out (code 28) like any
// other time-out; redirects are followed to the same host and port only.
// While the server works on an upload block, the worker reads and digests the block after it (the
// answer almost always asks for that one); the read-ahead is sent only when the answer asks for its
// offset and the next block has its size, so at most two blocks are in memory: the one in flight
// and the one read ahead.
// Owner notifications always run on the owner's task (the task current at construction). Upload
// channels do their HTTP work on a worker task "LTHttpClient"; download channels on the owner's
// task. Uploads and CancelWork may be pushed from any thread; downloads, SetCookie and SetNotify
// are called on the owner's task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "litetransfer/http/block_size_estimator.h"
#include "litetransfer/http/ftn_handler_block.h"
#include "litetransfer/http/hc_block.h"
#include "platform/base/async_call.h"
#include "platform/base/buffer.h"
#include "platform/base/http_client.h"
#include "platform/base/refcount.h"
#include "platform/base/task.h"
#include "platform/base/timer.h"

// The owner of a channel; called on the owner's task.
class ILTHttpNotify {
public:
    virtual ~ILTHttpNotify() = default;
    virtual void OnWorkStart(uint64_t sessionId, uint64_t a, uint64_t b) = 0;
    virtual void OnWorkProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t speed,
                                uint64_t c) = 0;
    // errorCode 0 success, 9 cancelled, 10 a request could not be sent or its answer not used, 4 a
    // memory download of the wrong length; others are the HTTP client's.
    virtual void OnWorkCompleted(uint64_t sessionId, uint32_t errorCode, uint32_t statusCode,
                                 const vx::strutf8& userReturnCode) = 0;
};

// The current work of a channel.
struct HCTask : public CRefCountSafe {
    uint64_t u64SessionId = 0;
    vx::strutf8 strUrl;
    uint32_t dwTries = 0;
    uint32_t dwTimerId = 0;
    uint64_t u64LastProgressTick = 0;
    uint32_t dwHttpType = 0;
};

// What an ftn_handler upload needs besides its reader.
struct tag_st_ftn_handler_work {
    vx::strutf8 strUrl;  // ends in "?bmd5="; each block's MD5 follows
    uint64_t u64FileSize = 0;
    tag_pt_ftn_handler_header header;
};

// Holds the worker task, so that it exists before the channel's timer is bound to it.
class CLTHttpChanelWorker {
protected:
    explicit CLTHttpChanelWorker(uint32_t httpType);
    std::unique_ptr<CVXTaskIO> m_pWorkerTask;
};

class CLTHttpChanel : private CLTHttpChanelWorker,
                      public CRefCountSafe,
                      public IHttpClientSink,
                      public CVXTimer,
                      public CAsynCall {
public:
    enum : uint32_t {
        kTypeUploadRange = 1,  // next offset in the answer's "Range" header
        kTypeLanDownload = 2,
        kTypeUploadFtnHandler = 4,  // next offset in the answer's body
        kTypeServerDownload = 5,
    };
    enum : uint32_t { kErrMemoryLength = 4, kErrCancelled = 9, kErrRequest = 10 };

    CLTHttpChanel(ILTHttpNotify* notify, uint32_t httpType);
    ~CLTHttpChanel() override;

    void SetCookie(const vx::strutf8& cookie);
    void SetNotify(ILTHttpNotify* notify);

    // A plain upload (types 0 and 1) or a download (types 2, 3 and 5, on the owner's task);
    // nothing for type 4.
    void PushWork(uint64_t sessionId, vx::strutf8 url, CRefPtr<HCBlock> reader, uint64_t totalSize);
    // An ftn_handler upload (type 4 only).
    void PushFTNHandlerWork(uint64_t sessionId, CRefPtr<HCFTNHandlerBlock> reader,
                            tag_st_ftn_handler_work work);
    // Ends the work without telling the owner; `hold` is kept until the cancel has run. Called on
    // the owner's task, an upload's cancel returns once the worker has let the reader go, so no
    // read of it (the read-ahead included) is in flight then; from elsewhere it is posted to the
    // owner's task.
    void CancelWork(uint64_t sessionId, CRefPtr<CRefCountSafe> hold);

    bool IsUpload() const { return !IsDownloadType(m_dwHttpType); }
    static bool IsDownloadType(uint32_t type) { return type == 2 || type == 3 || type == 5; }

private:
    // IHttpClientSink, on the work's task.
    void OnDownloadStart(uint64_t a, uint64_t b) override;
    void OnProgress(uint64_t done, uint64_t total, uint32_t u32, uint64_t u64) override;
    void OnDownloadComplete(uint32_t errorCode) override;
    // CVXTimer: a retry fell due.
    void OnTimer(uint32_t id) override;

    CVXTaskBase* WorkTask() const { return m_pWorkerTask ? m_pWorkerTask.get() : m_pOwnerTask; }
    void StartNewWork(uint64_t sessionId, const vx::strutf8& url, CRefPtr<HCBlock> reader,
                      uint64_t totalSize);
    void CreateClient();
    uint32_t DownloadRequest();
    uint32_t Upload();
    bool UploadNextBlock();
    bool GetNextBlock(uint64_t offset, vx::stream& buffer, vx::stream& md5);
    // Reads the block after the one just sent, asked for with `size` bytes as that one was, into
    // `memory` (the block the server has answered, or nothing).
    void ReadAhead(uint64_t size, vx::stream memory);
    // Whether the block read ahead is the one a read of `size` bytes at the block offset yields.
    bool ReadAheadFits(uint64_t size) const;
    void DropReadAhead();
    // The HTTP client takes the block's bytes for the request.
    bool PostBlock(vx::stream buffer, const vx::stream& md5);
    void Retry(uint32_t delayMs);
    void ReadUserReturnCode();
    void EndWork(uint32_t errorCode);
    void DoCancelWorkInWorkThread(uint64_t sessionId);
    void CloseReader();

    void AddToWindow(uint64_t bytes);
    void RestartWindow();
    uint32_t UploadSpeed(uint64_t done) const;

    // On the owner's task (posted there from elsewhere).
    void NotifyStart(uint64_t sessionId, uint64_t a, uint64_t b);
    void NotifyProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t speed, uint64_t c);
    void NotifyCompleted(uint64_t sessionId, uint32_t errorCode, uint32_t statusCode,
                         vx::strutf8 userReturnCode);

    IHttpClient* m_pClient = nullptr;
    ILTHttpNotify* m_pNotify;
    CRefPtr<HCTask> m_pTask;
    const uint32_t m_dwHttpType;
    uint64_t m_u64TotalSize = 0;
    CRefPtr<HCBlock> m_pReader;
    uint64_t m_u64BlockOffset = 0;
    uint64_t m_u64BlockSize = 0;
    uint32_t m_dwBlockCount = 0;
    uint64_t m_u64LastPayload = 0;
    // The block read ahead: its offset, the size asked for, its bytes (header included) and MD5.
    bool m_bReadAhead = false;
    uint64_t m_u64ReadAheadOffset = 0;
    uint64_t m_u64ReadAheadAsked = 0;
    vx::stream m_readAhead;
    vx::stream m_readAheadMD5;
    uint64_t m_u64WindowBytes = 0;
    uint64_t m_u64WindowStart = 0;
    std::atomic<bool> m_bStartNotified{false};
    CBlockSizeEstimator m_estimator;
    CVXTaskBase* const m_pOwnerTask;
    vx::strutf8 m_strCookie;

    // The end of the work being decided: its code and the file server's return code.
    uint32_t m_dwEndCode = 0;
    vx::strutf8 m_strUserReturnCode;
    bool m_bUserReturnCodeRead = false;
};
