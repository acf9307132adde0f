/*
 * Runs one HTTP transfer at a time and reports it to a notify object on the task that created the
 * channel. Downloads run on that task; uploads run on a worker task and send the file block by
 * block, each answer telling where the next one starts or that the file is complete. StartNewWork
 * resets the state and issues the first request, the client calls back into OnDownloadComplete,
 * and that sends the next block, arms a retry or goes to EndWork. The Notify methods post
 * themselves to the owner's task, so m_pNotify is used there only.
 */
#include "litetransfer/http/lt_http_chanel.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/async_method.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"

namespace {

constexpr const char* kTag = "litetransfer.http_chanel";
constexpr uint64_t kFirstBlockBytes = 65536;
constexpr int64_t kMaxBlockBytes = 3145728;
constexpr uint64_t kProgressIntervalMs = 200;
constexpr uint64_t kSpeedWindowMs = 3000;
// A transfer that moves fewer bytes than this in an interval is timed out: a peer that trickles
// its bytes would otherwise hold it for ever.
constexpr int64_t kDefaultLowSpeedBytes = 1024;
constexpr int64_t kDefaultLowSpeedIntervalMs = 30000;

// Retry timer ids, shared by all channels; channels on different tasks arm retries at once.
std::atomic<uint32_t> g_dwNextRetryTimerId{1};

uint64_t NowMs() { return vx::GetClock().MonotonicMs(); }

unsigned long long Ull(uint64_t v) { return static_cast<unsigned long long>(v); }

bool IsBusyReturnCode(const vx::strutf8& code) { return code == "-29212" || code == "-29210"; }

std::string SpeedText(double speed) {
    char text[64];
    if (speed < 1024) {
        std::snprintf(text, sizeof text, "%.2fByte/S", speed);
    } else if (speed < 1048576) {
        std::snprintf(text, sizeof text, "%.2fKB/S", speed / 1024);
    } else if (speed < 1073741824) {
        std::snprintf(text, sizeof text, "%.2fMB/S", speed / 1048576);
    } else {
        std::snprintf(text, sizeof text, "%.2fGB/S", speed / 1073741824);
    }
    return text;
}

}  // namespace

// Only uploads get a task of their own. It lives in a base class because the CVXTimer base takes
// the task in its constructor, and members are built only after all bases.
CLTHttpChanelWorker::CLTHttpChanelWorker(uint32_t httpType) {
    if (!CLTHttpChanel::IsDownloadType(httpType))
        m_pWorkerTask = std::make_unique<CVXTaskIO>("LTHttpClient", 10, 1);
}

CLTHttpChanel::CLTHttpChanel(ILTHttpNotify* notify, uint32_t httpType)
    : CLTHttpChanelWorker(httpType),
      CVXTimer(0, m_pWorkerTask ? m_pWorkerTask.get() : CVXTaskBase::GetCurrentTask()),
      m_pNotify(notify),
      m_pTask(new HCTask, false),
      m_dwHttpType(httpType),
      m_pOwnerTask(CVXTaskBase::GetCurrentTask()) {}

CLTHttpChanel::~CLTHttpChanel() {
    DetachCalls();
    if (m_pWorkerTask) m_pWorkerTask->Stop();
    KillTimer(-1);
    if (m_pClient) {
        m_pClient->SetSink(nullptr);
        delete m_pClient;
    }
}

void CLTHttpChanel::SetCookie(const vx::strutf8& cookie) {
    assert(CVXTaskBase::GetCurrentTask() == m_pOwnerTask);
    m_strCookie = cookie;
}

void CLTHttpChanel::SetNotify(ILTHttpNotify* notify) {
    assert(CVXTaskBase::GetCurrentTask() == m_pOwnerTask);
    m_pNotify = notify;
}

// An upload passes through here twice: the caller's task posts the call, then the worker runs it
// again and falls through to StartNewWork. A download starts directly, so it has to be pushed on
// the owner's task. A ftn_handler channel ignores the call without any notification.
void CLTHttpChanel::PushWork(uint64_t sessionId, vx::strutf8 url, CRefPtr<HCBlock> reader,
                             uint64_t totalSize) {
    if (m_dwHttpType == kTypeUploadFtnHandler) return;
    if (IsUpload()) {
        m_pWorkerTask->Start();
        if (CVXTaskBase::GetCurrentTask() != m_pWorkerTask.get()) {
            core::PostCall<&CLTHttpChanel::PushWork>(m_pWorkerTask.get(), "PushWork", this, sessionId,
                                                     std::move(url), std::move(reader), totalSize);
            return;
        }
    }
    StartNewWork(sessionId, url, std::move(reader), totalSize);
}

void CLTHttpChanel::PushFTNHandlerWork(uint64_t sessionId, CRefPtr<HCFTNHandlerBlock> reader,
                                       tag_st_ftn_handler_work work) {
    if (m_dwHttpType != kTypeUploadFtnHandler) return;
    m_pWorkerTask->Start();
    if (CVXTaskBase::GetCurrentTask() != m_pWorkerTask.get()) {
        core::PostCall<&CLTHttpChanel::PushFTNHandlerWork>(m_pWorkerTask.get(), "PushFTNHandlerWork", this,
                                                           sessionId, std::move(reader), std::move(work));
        return;
    }
    StartNewWork(sessionId, work.strUrl, CRefPtr<HCBlock>(reader.get()), work.u64FileSize);
}

void CLTHttpChanel::StartNewWork(uint64_t sessionId, const vx::strutf8& url, CRefPtr<HCBlock> reader,
                                 uint64_t totalSize) {
    assert(CVXTaskBase::GetCurrentTask() == WorkTask());
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] PushWork, HttpType:[%d]", Ull(sessionId),
             static_cast<int>(m_dwHttpType));
    // A retry left from the previous work must not fire into this one. The id is zeroed below as
    // well, and since retry ids start at 1, OnTimer then drops a late upload timer.
    KillTimer(-1);
    m_u64TotalSize = totalSize;
    m_pTask->u64SessionId = sessionId;
    m_pTask->strUrl = url;
    m_pTask->dwTries = 0;
    m_pTask->dwTimerId = 0;
    m_pTask->u64LastProgressTick = 0;
    m_pTask->dwHttpType = m_dwHttpType;
    m_bStartNotified = false;
    m_dwBlockCount = 0;
    m_estimator.Reset();
    CreateClient();
    CloseReader();
    m_pReader = std::move(reader);

    uint32_t error;
    if (IsUpload()) {
        // A reader that cannot open shows up as a failed first block.
        if (m_pReader) m_pReader->Open();
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] StartNewWork upload", Ull(sessionId));
        error = Upload();
    } else {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] StartNewWork dowload", Ull(sessionId));
        error = DownloadRequest();
    }
    if (error) {
        // The owner gets a start before the completion even when the first request could not be
        // sent.
        NotifyStart(sessionId, 0, 0);
        EndWork(error);
    }
}

void CLTHttpChanel::CreateClient() {
    if (m_pClient) {
        m_pClient->SetSink(nullptr);
        delete m_pClient;
    }
    m_pClient = vx_create_httpclient(WorkTask());
    m_pClient->SetSink(this);
    m_pClient->SetMaxRedirects(60);
    m_pClient->SetTimeouts(20000, 60000, 0);
    const vx::Settings& settings = vx::Settings::Instance();
    const int64_t bytes = settings.GetInt("litetransfer.http_low_speed_bytes", kDefaultLowSpeedBytes);
    const int64_t intervalMs =
        settings.GetInt("litetransfer.http_low_speed_interval_ms", kDefaultLowSpeedIntervalMs);
    // Clamping comes before the casts: a setting of -1 would otherwise turn into an enormous
    // unsigned limit, and here becomes 0.
    m_pClient->SetLowSpeedLimit(static_cast<uint64_t>(std::max<int64_t>(bytes, 0)),
                                static_cast<uint32_t>(std::clamp<int64_t>(intervalMs, 0, UINT32_MAX)));
    m_pClient->SetUseProxy(m_dwHttpType == 1 || m_dwHttpType == 3 || m_dwHttpType == 5);
}

// Issues the request for a new work and again for each retry. The reader is not opened: a file is
// written by the client through its path, and a memory body is copied into the reader by EndWork.
uint32_t CLTHttpChanel::DownloadRequest() {
    if (!m_pReader) return kErrRequest;
    m_bUserReturnCodeRead = false;
    if (!m_strCookie.empty()) m_pClient->AddHeader(vx::Utf8ToUtf16("Cookie: FTN5K=" + m_strCookie));
    m_pClient->SetUserValue(m_pTask->u64SessionId);
    m_pClient->SetFollowRedirects(true);
    // Neither a file nor a memory body grows past the size announced for it (0: unknown, then the
    // answer's length); a memory part was held to its cap before it was announced here.
    const bool sent = m_pReader->IsMemory()
                          ? m_pClient->DownloadToMemory(vx::Utf8ToUtf16(m_pTask->strUrl), m_u64TotalSize)
                          : m_pClient->DownloadToFile(m_pTask->strUrl, m_pReader->GetPath(), m_u64TotalSize, 1);
    return sent ? 0u : static_cast<uint32_t>(kErrRequest);
}

// On entry the size of `buffer` is the block size to ask for; on return it is what was read. The
// offset test has to come first, because a reader with a header returns a bare header at the end
// of the file, which would pass for a block.
bool CLTHttpChanel::GetNextBlock(uint64_t offset, vx::stream& buffer, vx::stream& md5) {
    if (offset >= m_u64TotalSize) return false;
    if (!m_pReader->Seek(static_cast<int64_t>(offset), IVXStreamReader::kSeekBegin)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SessionId[%llu] GetNextBlock Seek to Pos[%llu] failed",
                 Ull(m_pTask->u64SessionId), Ull(offset));
        return false;
    }
    const int64_t got = m_pReader->Read(buffer.GetBuffer(), static_cast<int64_t>(buffer.GetSize()));
    buffer.Resize(got > 0 ? static_cast<size_t>(got) : 0);
    m_pReader->GetBlockMD5(md5);
    return !buffer.IsEmpty();
}

// Reads the block after the one just posted while that one is in flight, on the guess that the
// server will accept all of it and that the size will stay. A wrong guess costs only a read, as
// ReadAheadFits checks it when the answer comes. At the end of the file GetNextBlock fails and
// m_bReadAhead is false.
void CLTHttpChanel::ReadAhead(uint64_t size, vx::stream memory) {
    m_u64ReadAheadOffset = m_u64BlockOffset + m_u64LastPayload;
    m_u64ReadAheadAsked = size;
    // Two buffers take turns, the one in flight and the one read ahead: no fresh pages per block.
    m_readAhead = std::move(memory);
    m_readAhead.Resize(static_cast<size_t>(size));
    m_bReadAhead = GetNextBlock(m_u64ReadAheadOffset, m_readAhead, m_readAheadMD5);
}

bool CLTHttpChanel::ReadAheadFits(uint64_t size) const {
    if (!m_bReadAhead || m_u64ReadAheadOffset != m_u64BlockOffset) return false;
    // A read that got less than it asked for reached the end: any read of at least what it got
    // yields the same bytes.
    const uint64_t got = m_readAhead.GetSize();
    // Say 65536 bytes were asked for and 10000 came. A new size of 10000 or 131072 gives the same
    // block, while 9999 would give a shorter one and needs a fresh read.
    return size == m_u64ReadAheadAsked || (got < m_u64ReadAheadAsked && size >= got);
}

void CLTHttpChanel::DropReadAhead() {
    m_bReadAhead = false;
    m_readAhead = vx::stream();
}

bool CLTHttpChanel::PostBlock(vx::stream buffer, const vx::stream& md5) {
    m_bUserReturnCodeRead = false;
    char range[64];
    // The range is inclusive: a plain 65536-byte block at offset 0 is sent as bytes=0-65535. An
    // empty buffer would break the -1, but GetNextBlock refuses those.
    std::snprintf(range, sizeof range, "Range: bytes=%llu-%llu", Ull(m_u64BlockOffset),
                  Ull(m_u64BlockOffset + buffer.GetSize() - 1));
    m_pClient->AddHeader(vx::Utf8ToUtf16(range));
    m_pClient->SetUserValue(m_pTask->u64SessionId);
    vx::strutf8 url = m_pTask->strUrl;
    if (m_dwHttpType == kTypeUploadFtnHandler) url += vx::ToHex(md5.Span());
    return m_pClient->PostData(url, std::move(buffer));
}

// Sends the first block, both for a new work and for a retry, so a retry begins again at offset 0
// and the server's answer decides where to go on. Later blocks are sent by UploadNextBlock.
uint32_t CLTHttpChanel::Upload() {
    if (!m_pReader) return kErrRequest;
    const uint64_t headerSize = m_pReader->GetHeaderSize();
    m_u64BlockOffset = 0;
    m_u64BlockSize = kFirstBlockBytes;
    if (m_u64BlockSize <= headerSize) m_u64BlockSize += headerSize;
    const uint64_t asked = m_u64BlockSize;
    vx::stream buffer(static_cast<size_t>(asked));
    vx::stream md5;
    if (!GetNextBlock(m_u64BlockOffset, buffer, md5)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SessionId[%llu] CLTHttpChanel::Upload, GetNextBlock failed",
                 Ull(m_pTask->u64SessionId));
        return kErrRequest;
    }
    m_u64BlockSize = buffer.GetSize();
    if (!PostBlock(std::move(buffer), md5)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SessionId[%llu] CLTHttpChanel::Upload, Upload failed",
                 Ull(m_pTask->u64SessionId));
        return kErrRequest;
    }
    RestartWindow();
    m_u64LastPayload = m_u64BlockSize - headerSize;
    ReadAhead(asked, {});
    return 0;
}

// Handles an answered block. True means another block is on its way; false means the upload is
// over and m_dwEndCode says how. That code starts as a failure, so only the two paths that set it
// to 0 end in success.
bool CLTHttpChanel::UploadNextBlock() {
    const uint64_t sid = m_pTask->u64SessionId;
    const bool firstBlock = m_dwBlockCount == 0;
    m_estimator.OnBlockAnswered();
    // The buffer of the answered block comes back here and serves the read ahead at the end, while
    // the current read-ahead buffer goes out with the post.
    vx::stream answered = m_pClient->TakePostBody();
    m_dwEndCode = kErrRequest;
    uint64_t nextOffset = 0;
    if (m_dwHttpType == kTypeUploadFtnHandler) {
        const uint8_t* body = nullptr;
        size_t len = 0;
        m_pClient->GetResponseBody(body, len);
        tag_pt_ftn_handler_rsp_head head;
        tag_pt_ftn_handler_rsp_info info;
        if (!ParseFtnHandlerRspHead(body, len, head)) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "SessionId[%llu] UploadNextBlock ftn_handler http prase protocol header failed.\r\n",
                     Ull(sid));
            return false;
        }
        if (head.dwErrorCode != 0) {
            // The code is kept as signed text: the word 0xFFFFFFFF becomes "-1". Setting the flag
            // keeps EndWork from replacing it with the response header's value.
            m_strUserReturnCode = std::to_string(static_cast<int32_t>(head.dwErrorCode));
            m_bUserReturnCodeRead = true;
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "SessionId[%llu] UploadNextBlock ftn_handler error code:%d\r\n", Ull(sid),
                     static_cast<int32_t>(head.dwErrorCode));
            return false;
        }
        // The head has been accepted, so len is at least 16 and the subtraction cannot wrap.
        if (!ParseFtnHandlerRspInfo(body + kFtnHandlerRspHeadBytes, len - kFtnHandlerRspHeadBytes, info)) {
            return false;
        }
        if (info.cbFinished == 1) {
            vxsyslog(VXLOG_INFO, kTag, __LINE__,
                     "SessionId[%llu] UploadNextBlock ftn_handler stop upload, success.\r\n", Ull(sid));
            m_dwEndCode = 0;
            // The server is finished after the first block although the file is larger than what
            // that block carried, and the owner is told so through this code. With a 45-byte
            // header, a 65536-byte block carries 65491 bytes.
            if (firstBlock && m_u64TotalSize > m_u64LastPayload) {
                m_strUserReturnCode = "654321";
                m_bUserReturnCodeRead = true;
            }
            return false;
        }
        nextOffset = info.u64NextOffset;
    } else {
        vx::strutf8 range;
        char* end = nullptr;
        if (m_pClient->GetResponseHeader("Range", range)) nextOffset = std::strtoull(range.c_str(), &end, 10);
        // The header must be one decimal number and nothing else: "131072" passes, while
        // "0-131071" stops at the dash and fails. The empty test comes first because `end` is
        // still null when the header is absent.
        if (range.empty() || end == range.c_str() || *end != '\0') {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "SessionId[%llu] UploadNextBlock http prase range error \r\n", Ull(sid));
            return false;
        }
    }

    int64_t newSize = m_estimator.NextSize(m_u64TotalSize, nextOffset);
    // The estimator may double past the cap: 4194304 is cut to 3145728. A size of 0 repeats the
    // last block's size.
    if (newSize > kMaxBlockBytes || newSize < 0) newSize = kMaxBlockBytes;
    if (newSize == 0) newSize = static_cast<int64_t>(m_u64BlockSize);
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
             "SessionId[%llu] UploadNextBlock uNewBlockSize:%llu  range:%llu  total size:%llu\r\n", Ull(sid),
             Ull(newSize), Ull(nextOffset), Ull(m_u64TotalSize));

    const uint64_t headerSize = m_pReader->GetHeaderSize();
    m_u64BlockOffset = nextOffset;
    uint64_t blockSize = static_cast<uint64_t>(newSize);
    // The size includes the header, so 30 bytes with a 45-byte header become a request of 75; 30
    // alone would make Read return nothing.
    if (blockSize <= headerSize) blockSize += headerSize;
    const bool readAhead = ReadAheadFits(blockSize);
    m_bReadAhead = false;
    vx::stream buffer = std::move(m_readAhead);  // the block read ahead, or memory to read into
    vx::stream md5 = m_readAheadMD5;
    if (!readAhead) buffer.Resize(static_cast<size_t>(blockSize));
    if (!readAhead && !GetNextBlock(m_u64BlockOffset, buffer, md5)) {
        // Past the end the server has the whole file; a block that cannot be read inside the file is
        // a failure, not the end of the upload.
        if (m_u64BlockOffset < m_u64TotalSize) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "SessionId[%llu] UploadNextBlock cannot read at %llu",
                     Ull(sid), Ull(m_u64BlockOffset));
            return false;
        }
        m_dwEndCode = 0;
        if (firstBlock && m_u64TotalSize > m_u64LastPayload) {
            m_strUserReturnCode = "654321";
            m_bUserReturnCodeRead = true;
        }
        return false;
    }
    m_u64BlockSize = buffer.GetSize();
    if (!PostBlock(std::move(buffer), md5)) return false;
    m_u64LastPayload = m_u64BlockSize - headerSize;
    ReadAhead(blockSize, std::move(answered));
    return true;
}

void CLTHttpChanel::OnDownloadStart(uint64_t a, uint64_t b) {
    assert(CVXTaskBase::GetCurrentTask() == WorkTask());
    NotifyStart(m_pTask->u64SessionId, a, b);
}

void CLTHttpChanel::OnProgress(uint64_t done, uint64_t total, uint32_t u32, uint64_t u64) {
    assert(CVXTaskBase::GetCurrentTask() == WorkTask());
    const uint64_t now = NowMs();
    if (now - m_pTask->u64LastProgressTick < kProgressIntervalMs) return;
    m_pTask->u64LastProgressTick = now;
    if (!IsUpload()) {
        NotifyProgress(m_pTask->u64SessionId, done, total, u32, u64);
        return;
    }
    const uint32_t speed = UploadSpeed(done);
    uint64_t position = m_u64BlockOffset + done;
    // Nothing is reported until the position passes the size of the block in flight, so the first
    // block, at offset 0, stays silent.
    if (position <= m_u64BlockSize) return;
    if (position > m_u64TotalSize) position = m_u64TotalSize;
    NotifyProgress(m_pTask->u64SessionId, position, m_u64TotalSize, speed, u64);
}

// Reads the code once per answer. PostBlock and DownloadRequest reset the flag; UploadNextBlock
// sets it to protect a code it chose itself, which the clear below would wipe.
void CLTHttpChanel::ReadUserReturnCode() {
    if (m_bUserReturnCodeRead) return;
    m_strUserReturnCode.clear();
    m_pClient->GetResponseHeader("User-ReturnCode", m_strUserReturnCode);
    m_bUserReturnCodeRead = true;
}

void CLTHttpChanel::OnDownloadComplete(uint32_t errorCode) {
    assert(CVXTaskBase::GetCurrentTask() == WorkTask());
    const uint64_t sid = m_pTask->u64SessionId;
    if (IsUpload()) {
        if (errorCode == 0) {
            AddToWindow(m_u64BlockSize);
            const bool sent = UploadNextBlock();
            ++m_dwBlockCount;
            if (!sent) EndWork(m_dwEndCode);
            return;
        }
        ReadUserReturnCode();
        vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                 "SessionId[%llu] OnDownloadComplete upload failed, dwErrorCode:%d, sUserReturnCode:%s.",
                 Ull(sid), static_cast<int>(errorCode), m_strUserReturnCode.c_str());
        // Busy answers are retried after 6 s without using up a try; other failures share three
        // retries per work, so the fourth ends it. dwTries is reset only by StartNewWork, not by a
        // block that succeeds. A download counts busy answers as tries too.
        if (IsBusyReturnCode(m_strUserReturnCode)) {
            Retry(6000);
        } else if (m_pTask->dwTries < 3) {
            ++m_pTask->dwTries;
            Retry(1000);
        } else {
            EndWork(errorCode);
        }
        return;
    }
    if (errorCode != 0) {
        ReadUserReturnCode();
        if (m_pTask->dwTries < 3) {
            ++m_pTask->dwTries;
            vxsyslog(VXLOG_WARNING, kTag, __LINE__,
                     "SessionId[%llu] OnDownloadComplete download TryProxy false", Ull(sid));
            Retry(IsBusyReturnCode(m_strUserReturnCode) ? 6000 : 1000);
            return;
        }
    }
    EndWork(errorCode);
}

void CLTHttpChanel::Retry(uint32_t delayMs) {
    m_pTask->dwTimerId = g_dwNextRetryTimerId.fetch_add(1);
    SetTimer(delayMs, m_pTask->dwTimerId, 1);
}

void CLTHttpChanel::OnTimer(uint32_t id) {
    if (!IsUpload()) {
        if (DownloadRequest() != 0) EndWork(kErrRequest);
        return;
    }
    if (id != m_pTask->dwTimerId) return;
    if (Upload() != 0) EndWork(kErrRequest);
}

void CLTHttpChanel::EndWork(uint32_t errorCode) {
    uint32_t status = 0;
    if (m_pClient) {
        status = m_pClient->GetStatusCode();
        ReadUserReturnCode();
        if (errorCode == 0 && m_pReader && !IsUpload() && m_pReader->IsMemory()) {
            const uint8_t* body = nullptr;
            size_t len = 0;
            m_pClient->GetResponseBody(body, len);
            vx::stream& block = m_pReader->MemoryBlock();
            // The block already has its expected size, and the body has to match it exactly: 4000
            // bytes for a block of 4096 leave the block as it was and end as kErrMemoryLength.
            if (len == block.GetSize()) {
                block.Assign(body, len);
            } else {
                errorCode = kErrMemoryLength;
            }
        }
    }
    // The reader is let go here, on the work's task, before the owner hears of the end.
    CloseReader();
    vx::strutf8 userReturnCode = m_strUserReturnCode;
    NotifyCompleted(m_pTask->u64SessionId, errorCode, status, std::move(userReturnCode));
}

// Runs twice on a cancel; the second call finds no reader. Detaching comes before Close, so a lent
// handle goes back open and Close has only an own file or memory to deal with.
void CLTHttpChanel::CloseReader() {
    DropReadAhead();
    if (!m_pReader) return;
    m_pReader->DetachFile();
    m_pReader->Close();
    // A memory download's block stays with the reader, which its owner still holds.
    m_pReader = CRefPtr<HCBlock>();
}

void CLTHttpChanel::CancelWork(uint64_t sessionId, CRefPtr<CRefCountSafe> hold) {
    if (CVXTaskBase::GetCurrentTask() != m_pOwnerTask) {
        core::PostCall<&CLTHttpChanel::CancelWork>(m_pOwnerTask, "CancelWork", this, sessionId,
                                                   std::move(hold));
        return;
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] CancelWork chanel[%llu]", Ull(sessionId),
             Ull(reinterpret_cast<uintptr_t>(this)));
    // From here on the owner hears nothing more of this work, not even its completion: the Notify
    // methods test this pointer, and they do so on this same task, so no lock is needed.
    m_pNotify = nullptr;
    if (!IsUpload() || !m_pWorkerTask->IsRunning()) {
        DoCancelWorkInWorkThread(sessionId);
        return;
    }
    // The reader may be reading a handle that its lender closes as soon as the cancel returns: the
    // cancel returns once the worker has let the reader go, so no read is in flight then. The
    // worker never waits for the owner's task, so this wait always ends.
    CVXEvent cancelled;
    // The lambda holds a reference to the local event, which stays alive because this function
    // waits. When the post is refused nobody would signal, so there is no wait.
    const bool posted = m_pWorkerTask->Post([this, sessionId, &cancelled] {
        DoCancelWorkInWorkThread(sessionId);
        cancelled.Signal();
    });
    if (posted) cancelled.Wait();
}

void CLTHttpChanel::DoCancelWorkInWorkThread(uint64_t sessionId) {
    if (IsUpload() && CVXTaskBase::GetCurrentTask() != m_pWorkerTask.get()) {
        core::PostCall<&CLTHttpChanel::DoCancelWorkInWorkThread>(m_pWorkerTask.get(),
                                                                 "DoCancelWorkInWorkThread", this, sessionId);
        return;
    }
    // The reader goes first, then the armed retry, then the request. EndWork passes through
    // CloseReader again, by then without effect.
    CloseReader();
    KillTimer(static_cast<int>(m_pTask->dwTimerId));
    m_pTask->dwTimerId = 0;
    if (m_pClient) m_pClient->Cancel();
    EndWork(kErrCancelled);
}

// Adds an answered block to the speed window. A window older than 3 s is emptied together with the
// bytes just added, so the next speed counts from this moment.
void CLTHttpChanel::AddToWindow(uint64_t bytes) {
    m_u64WindowBytes += bytes;
    const uint64_t now = NowMs();
    if (now - m_u64WindowStart > kSpeedWindowMs) {
        m_u64WindowBytes = 0;
        m_u64WindowStart = now;
    }
}

void CLTHttpChanel::RestartWindow() {
    m_u64WindowBytes = 0;
    m_u64WindowStart = NowMs();
}

// Bytes answered in the window plus the part of the current block already sent: 600000 and 150000
// over 1500 ms give 500000 bytes per second. Zero elapsed time gives 0 rather than a division by
// zero.
uint32_t CLTHttpChanel::UploadSpeed(uint64_t done) const {
    const uint64_t elapsed = NowMs() - m_u64WindowStart;
    return elapsed ? static_cast<uint32_t>((m_u64WindowBytes + done) * 1000 / elapsed) : 0;
}

void CLTHttpChanel::NotifyStart(uint64_t sessionId, uint64_t a, uint64_t b) {
    if (CVXTaskBase::GetCurrentTask() != m_pOwnerTask) {
        core::PostCall<&CLTHttpChanel::NotifyStart>(m_pOwnerTask, "NotifyStart", this, sessionId, a, b);
        return;
    }
    // The exchange lets one start through per work, even if later blocks or retries report one
    // again.
    if (m_bStartNotified.exchange(true)) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, "SessionId[%llu] NotifyStart [%s]", Ull(sessionId),
             IsUpload() ? "upload" : "Download");
    if (m_pNotify) m_pNotify->OnWorkStart(sessionId, a, b);
}

void CLTHttpChanel::NotifyProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t speed,
                                   uint64_t c) {
    if (CVXTaskBase::GetCurrentTask() != m_pOwnerTask) {
        core::PostCall<&CLTHttpChanel::NotifyProgress>(m_pOwnerTask, "NotifyProgress", this, sessionId, done,
                                                       total, speed, c);
        return;
    }
    if (total == 0) return;
    vxsyslog(VXLOG_DETAIL, kTag, __LINE__,
             "SessionId[%llu] NotifyProgress [%s] [%llu] [%llu] Speed[%s] [%llu]", Ull(sessionId),
             IsUpload() ? "upload" : "Download", Ull(done), Ull(total), SpeedText(speed).c_str(), Ull(c));
    if (m_pNotify) m_pNotify->OnWorkProgress(sessionId, done, total, speed, c);
}

void CLTHttpChanel::NotifyCompleted(uint64_t sessionId, uint32_t errorCode, uint32_t statusCode,
                                    vx::strutf8 userReturnCode) {
    if (CVXTaskBase::GetCurrentTask() != m_pOwnerTask) {
        core::PostCall<&CLTHttpChanel::NotifyCompleted>(m_pOwnerTask, "NotifyCompleted", this, sessionId,
                                                        errorCode, statusCode, std::move(userReturnCode));
        return;
    }
    CRefPtr<CLTHttpChanel> hold(this);  // the owner may let the channel go from inside the call
    // Cleared before the callback: a work pushed from inside it may already have announced its own
    // start, and clearing afterwards would forget that.
    m_bStartNotified = false;
    if (m_pNotify) m_pNotify->OnWorkCompleted(sessionId, errorCode, statusCode, userReturnCode);
}
