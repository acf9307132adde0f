/*
 * Uploads one part to the file server, then notifies the receiver of its file id. Run has missing
 * digests calculated, CheckAndRequest tests the part, and the apply reply picks the upload
 * channel. For upload way 1 a plain upload starts at once while a SHA-1 is calculated for a hit
 * request; the hit upload this may lead to races the plain one, and the first to succeed cancels
 * the other. A finished upload is confirmed to the server for another account, then notified.
 * Network outcomes wait on a timer before Complete stops the channels and reports to the manager.
 */
#include "litetransfer/tasks/ftn_upload_task.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "litetransfer/tasks/ftn_task_helpers.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

using namespace LiteTransfer;

namespace {

constexpr const char* kTag = "litetransfer.TaskFTN";
constexpr uint64_t kBigFileBytes = 104857600;     // above it a file hashes with the three-part SHA-1
constexpr uint64_t kTooBigBytes = 2147483648ULL;  // 2 GiB and more are refused
constexpr uint32_t kSuccessDelayMs = 1000;
constexpr uint32_t kFailureDelayMs = 20000;
constexpr uint32_t kApplyRequestWord = 38;
constexpr int32_t kUploadSuccAlreadyDone = -98043;
// Compared with the number parsed from the channel's return code; with error 0 it marks the report
// as a file the server already had.
constexpr int32_t kReturnCodeFileExists = 654321;

// Fail codes that tell how a successful upload went.
constexpr int32_t kFailCodeWayOther = 0xFFFF;
constexpr int32_t kFailCodeWayHandler = 0x10000;
constexpr int32_t kFailCodeWayOld = 0x10001;
constexpr int32_t kFailCodeHit = 0x10002;

vx::strutf8 AsText(const vx::stream& bytes) { return vx::strutf8(bytes.View()); }

vx::strutf8 Hex(const vx::stream& bytes) {
    vx::strutf8 out;
    ToHex(bytes, out);
    return out;
}

}  // namespace

#define TASK_FMT "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[%d] "
#define TASK_ARGS Session()->uSessionID, TaskId(), Thumb()

// The hit upload has a channel of its own because it can run beside the plain upload, and
// whichever loses must be cancelled alone.
CFTNUploadTask::CFTNUploadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op)
    : CTask(owner, session, key, op),
      CVXTimer(0, nullptr),
      m_pApplyHandler(new CPBMsgReplyHandler<CFTNUploadTask>(this, &CFTNUploadTask::OnRequestFTN)),
      m_pNotifyHandler(new CPBMsgReplyHandler<CFTNUploadTask>(this, &CFTNUploadTask::OnSendFTNNotify)),
      m_pUploadSuccHandler(new CPBMsgReplyHandler<CFTNUploadTask>(this, &CFTNUploadTask::OnUploadSuccReply)),
      m_pPlainChanel(new CLTHttpChanel(this, CLTHttpChanel::kTypeUploadRange), false),
      m_pHandlerChanel(new CLTHttpChanel(this, CLTHttpChanel::kTypeUploadFtnHandler), false),
      m_pHitChanel(new CLTHttpChanel(this, CLTHttpChanel::kTypeUploadFtnHandler), false) {
    ReportRecord().uStartTime = NowMs();
}

// The channels are held by the task alone, so they go with it and drop what they still had to tell.
CFTNUploadTask::~CFTNUploadTask() {
    KillTimer(-1);
    // A handler may still be held for a pending reply; detaching it keeps that reply from reaching
    // a destroyed task.
    for (auto* handler : {m_pApplyHandler.get(), m_pNotifyHandler.get(), m_pUploadSuccHandler.get()})
        handler->Detach();
    StopHash();
}

// These accessors return references into the session, so what is written through them stays there
// after the task; SendFTNNotify reads the other part's MD5 from the same fields.
vx::stream& CFTNUploadTask::PartMD5() { return IsSource() ? Session()->bufSrcMD5 : Session()->bufThumbMD5; }
vx::stream& CFTNUploadTask::PartSHA() { return IsSource() ? Session()->bufSrcSHA : Session()->bufThumbSHA; }
vx::stream& CFTNUploadTask::PartSHA3() {
    return IsSource() ? Session()->bufSrcSHA3 : Session()->bufThumbSHA3;
}
uint64_t& CFTNUploadTask::PartSize() { return IsSource() ? Session()->uSrcSize : Session()->uThumbSize; }

void CFTNUploadTask::Run() {
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskStartFTN(this, m_strFileId);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send Run sPath=%s", TASK_ARGS, GetFilePath().c_str());
    // With both digests present no hash job is needed; CheckAndRequest still tests the file and
    // its size.
    if (!GetSHA().IsEmpty() && !GetMD5().IsEmpty()) {
        CheckAndRequest();
        return;
    }
    uint32_t mask = 0;
    if (GetMD5().IsEmpty()) mask |= kCalc10MMD5;
    if (GetSHA().IsEmpty()) {
        // A part of 104857601 bytes between equal ids with mode 0 gets the three-part SHA-1; one
        // byte less, or a server-hash session, gets the plain one. SendRequestFTN chooses the
        // digest it sends by the same tests, so the two places must change together.
        const bool tri = !IsServerHashMode(*Session()) && GetFileSize() > kBigFileBytes;
        mask |= tri ? kCalcTriSHA1 : kCalcSHA1;
    }
    // Tested before hashing, so that a missing file ends with its own status and not as a hash
    // failure. Memory has no path to test.
    if (!IsMemorySource() && !FileExists(GetFilePath())) {
        if (IsThumb()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64
                     "], FTN, bThumb[1] FileHash TaskStatus_File_NoExist_25",
                     Session()->uSessionID, TaskId());
        } else {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64
                     "], bThumb[0] FTN TaskStatus_File_NoExist_25",
                     Session()->uSessionID, TaskId());
        }
        Complete(TaskStatus_File_NoExist_25);
        return;
    }
    if (!StartHash(mask, IsThumb() ? kStepThumb : kStepSource)) {
        if (IsThumb()) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], FTN, bThumb[1] FileHash Calc Failed",
                     Session()->uSessionID, TaskId());
        } else {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[0] FTN FileHash Calc Failed",
                     Session()->uSessionID, TaskId());
        }
        Complete(TaskStatus_AccessError_Send_15);
    }
}

// True means only that the job was handed over; its result arrives through OnHashComplete, and
// nextStep travels along to select what AsyncCalcCompleted does with it. False means there was no
// calculator or no driver, and no job was started, so the caller must end the task.
bool CFTNUploadTask::StartHash(uint32_t mask, uint32_t nextStep) {
    CSHACalculator* calc = Owner() ? Owner()->HashCalculator() : nullptr;
    if (!calc) return false;
    CRefPtr<CCalcDriver> driver;
    if (IsMemorySource()) {
        calc->CreateMemoryDriver(driver, Session()->bufMemory, mask);
    } else {
        calc->CreateFileDriver(driver, GetFilePath(), mask);
    }
    if (!driver) return false;
    // Stored before DoCalc, so that StopHash and AsyncCalcCompleted find the driver however soon
    // the result comes.
    m_pHashDriver = driver;
    calc->DoCalc(driver, CRefPtr<CSHACalcSink>(this), nextStep);
    return true;
}

// The pointer stays set: a result already on its way still finds the driver, and
// AsyncCalcCompleted drops it by the IsStopped test.
void CFTNUploadTask::StopHash() {
    if (m_pHashDriver) m_pHashDriver->Stop();
}

// Touches no task state here but posts the result to the task thread, where the rest of the task
// runs. The captured reference keeps the task alive until the posted call is done.
void CFTNUploadTask::OnHashComplete(CVXTaskBase* taskThread, bool ok, uint32_t nextStep) {
    CRefPtr<CFTNUploadTask> self(this);
    if (!taskThread || !taskThread->Post([self, ok, nextStep] { self->AsyncCalcCompleted(ok, nextStep); })) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN hash result cannot be posted", TASK_ARGS);
    }
}

void CFTNUploadTask::AsyncCalcCompleted(bool ok, uint32_t nextStep) {
    // The task can end, for example through Cancel, while the result waits in the queue.
    if (IsCompleted()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN AsyncCalcCompleted", TASK_ARGS);
    CRefPtr<CCalcDriver> driver = m_pHashDriver;
    // The member is cleared before the next step, which may start another job; the local reference
    // keeps this driver alive while its results are read.
    m_pHashDriver = CRefPtr<CCalcDriver>();
    if (!driver || driver->IsStopped()) return;
    if (!ok) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Calc failed, NextStep[%d]", TASK_ARGS,
                 static_cast<int>(nextStep));
        // The LAN twin, if any, decides the session.
        Complete(TaskStatus_AccessError_Send_15, false);
        return;
    }
    switch (nextStep) {
        case kStepThumb:
        case kStepSource:
            // Only the digests the job was asked for are there; the others stay as they were.
            CSHACalculator::GetResult(driver.get(), kCalc10MMD5, PartMD5());
            CSHACalculator::GetResult(driver.get(), kCalcTriSHA1, PartSHA3());
            CSHACalculator::GetResult(driver.get(), kCalcSHA1, PartSHA());
            // Taken from the hashed data, so that size and digests describe the same content.
            PartSize() = driver->Size();
            CheckAndRequest();
            break;
        case kStepHitSHA:
            CSHACalculator::GetResult(driver.get(), kCalcSHA1, PartSHA());
            SendUploadHitV2(PartSHA());
            break;
        default:
            break;
    }
}

// The order of the tests decides which status a bad part gets: missing, empty, too big, then no
// MD5. Sizes from 1 to 2147483647 bytes pass; 2147483648 is refused.
void CFTNUploadTask::CheckAndRequest() {
    const uint64_t size = GetFileSize();
    if (Session()->dwFileType != kFileTypeMemory && !FileExists(GetFilePath())) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Send sPath NotExist", TASK_ARGS);
        Complete(TaskStatus_File_NoExist_25);
    } else if (size == 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Send sPath ZeroFile", TASK_ARGS);
        Complete(TaskStatus_ZeroFile_19);
    } else if (size >= kTooBigBytes) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Send sPath SizeTooBig", TASK_ARGS);
        Complete(TaskStatus_SizeTooBig_20);
    } else if (GetMD5().IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Send MD5==0", TASK_ARGS);
        Complete(TaskStatus_AccessError_Send_15);
    } else {
        SendRequestFTN();
    }
}

void CFTNUploadTask::SendRequestFTN() {
    const CSession& s = *Session();
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.dwRequestWord = kApplyRequestWord;
    ApplyUploadReq& req = body.applyUpload;
    req.uSenderId = s.header.u64SrcId;
    req.uReceiverId = s.header.u64DstId;
    req.uFileSize = GetFileSize();
    req.strFileName = GetFileName();
    req.buf10MMD5 = GetMD5();
    req.strLocalPath = GetFilePath();
    // The field bufSHA1 carries the plain SHA-1 for the first two kinds and the three-part one for
    // the last. The request kind tells the server which it is, so kind and digest must be set as a
    // pair.
    if (IsServerHashMode(s)) {
        body.requestKind = kKindApplyUpload;
        req.bufSHA1 = GetSHA();
    } else if (req.uFileSize <= kBigFileBytes) {
        body.requestKind = kKindApplyUploadSHA;
        req.bufSHA1 = GetSHA();
    } else {
        body.requestKind = kKindApplyUploadTriSHA;
        req.bufSHA1 = GetSHA3();
    }
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "SendRequestFTN, file size[%" PRIu64 "].", TASK_ARGS,
             req.uFileSize);
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pApplyHandler.get());
}

void CFTNUploadTask::OnRequestFTN(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "OnRequestFTN, bTimeOut[%d]", TASK_ARGS, bTimeout ? 1 : 0);
    if (bTimeout) {
        DelayCompleteTask(TaskStatus_SendDataFail_FTNServerIP_39, 0);
        return;
    }
    if (reply.uMsgType != kMsgTypeFileServer) return;
    // The first request and the hit request share one handler, so the reply kind is what tells
    // their answers apart.
    switch (reply.replyKind) {
        case kKindApplyUploadV2Rsp:
            HandleRspUploadV2(reply.applyUploadRspV2);
            break;
        case kKindApplyUploadHitRsp:
            HandleRspUploadHitV2(reply.applyUploadRspV2);
            break;
        default:
            HandleRspUploadV3(reply.applyUploadRsp);
            break;
    }
}

// Restarts the report's clock when the server is known, so hashing and the apply exchange are not
// counted as upload time.
void CFTNUploadTask::NoteServer(const vx::strutf8& ip, uint32_t port) {
    TaskReportRecord& report = ReportRecord();
    report.uStartTime = NowMs();
    report.dwServerIP = vxnet_strtoip(ip.c_str());
    report.wServerPort = static_cast<uint16_t>(port);
    report.dwClientIP = vxnet_getwanip();
}

void CFTNUploadTask::HandleRspUploadV3(const ApplyUploadRsp& rsp) {
    if (rsp.nRetCode != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "HandleRspUploadV3 nRetCode[%d]", TASK_ARGS,
                 rsp.nRetCode);
        ReportRecord().nFailCode = rsp.nRetCode;
        DelayCompleteTask(TaskStatus_Refuse_Sever_44, rsp.nRetCode);
        return;
    }
    // Set before the branch below: if the server already has the file, nothing is uploaded and the
    // next message already carries this id.
    m_strFileId = AsText(rsp.bufFileId);
    if (rsp.bFileExist) {
        ReportRecord().bFileExist = 1;
        SendUploadSuccOrNotify();
        return;
    }
    NoteServer(rsp.strUploadIp, rsp.dwUploadPort);
    DoFtnHandlerUpload(rsp.strUploadIp, rsp.dwUploadPort, rsp.bufUploadKey, GetSHA(), false);
}

void CFTNUploadTask::HandleRspUploadV2(const ApplyUploadRspV2& rsp) {
    if (rsp.nRetCode != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "HandleRspUploadV2 nRetCode[%d]", TASK_ARGS,
                 rsp.nRetCode);
        ReportRecord().nFailCode = rsp.nRetCode;
        DelayCompleteTask(48, rsp.nRetCode);
        return;
    }
    m_strFileId = AsText(rsp.bufFileId);
    NoteServer(rsp.strUploadIp, rsp.dwUploadPort);
    m_dwUploadWay = rsp.dwUploadWay;
    // Way 1 puts the keys in the URL and uses the plain channel. Other values go to ftn_handler
    // with the file key from the reply, whereas HandleRspUploadV3 passes the part's SHA-1 as that
    // key.
    if (m_dwUploadWay != 1) {
        DoFtnHandlerUpload(rsp.strUploadIp, rsp.dwUploadPort, rsp.bufUploadKey, rsp.bufFileKey, false);
        return;
    }
    char path[512];
    std::snprintf(path, sizeof path, "/?ukey=%s&filekey=%s&filesize=%" PRIu64, Hex(rsp.bufUploadKey).c_str(),
                  Hex(GetMD5()).c_str(), GetFileSize());
    char url[1024];
    std::snprintf(url, sizeof url, "http://%s:%d%s", rsp.strUploadIp.c_str(),
                  static_cast<int>(rsp.dwUploadPort), path);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "HandleRspUploadV2 old way, sUrl=%s from sPath=%s",
             TASK_ARGS, UrlWithoutQuery(url).c_str(), GetFilePath().c_str());
    CRefPtr<HCBlock> reader(new HCBlock(TaskId()));
    PrepareReader(*reader.get(), true);
    // The upload does not wait for the SHA-1, so a slow hash costs no time if the plain upload
    // finishes first.
    m_pPlainChanel->PushWork(TaskId(), url, reader, GetFileSize());
    // The SHA-1 leads to a hit request, whose ftn_handler upload may overtake this one.
    if (!StartHash(kCalcSHA1, kStepHitSHA)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FileHash Calc Failed", TASK_ARGS);
        // Complete also cancels the plain upload that was just started.
        Complete(TaskStatus_AccessError_Send_15);
    }
}

void CFTNUploadTask::SendUploadHitV2(const vx::stream& sha) {
    const CSession& s = *Session();
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.dwRequestWord = kApplyRequestWord;
    body.requestKind = kKindApplyUploadHit;
    ApplyUploadHitReq& req = body.applyUploadHit;
    req.uSenderId = s.header.u64DstId;
    req.uReceiverId = s.header.u64DstId;
    req.uFileSize = GetFileSize();
    req.strFileName = GetFileName();
    req.buf10MMD5 = GetMD5();
    req.bufTriSHA1 = GetSHA3();
    req.bufSHA1 = sha;
    req.strLocalPath = GetFilePath();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "SendUploadHitV2 file size[%" PRIu64 "]", TASK_ARGS,
             req.uFileSize);
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pApplyHandler.get());
}

void CFTNUploadTask::HandleRspUploadHitV2(const ApplyUploadRspV2& rsp) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "HandleRspUploadHitV2 nRetCode[%d]", TASK_ARGS,
             rsp.nRetCode);
    if (rsp.nRetCode != 0) return;  // the old-way upload goes on
    // Kept apart from m_strFileId because the plain upload may still win, and its notify must then
    // name the id from the first reply. OnWorkCompleted switches over once the hit upload has
    // succeeded.
    m_strHitFileId = AsText(rsp.bufFileId);
    DoFtnHandlerUpload(rsp.strUploadIp, rsp.dwUploadPort, rsp.bufUploadKey, GetSHA(), true);
}

// Tells the reader where its bytes come from. The session's lent handle belongs to the source
// file, so a thumbnail gets only its path, and so does a caller that passes false for bLentHandle.
void CFTNUploadTask::PrepareReader(HCBlock& reader, bool bLentHandle) const {
    if (IsMemorySource()) {
        reader.SetMemory(Session()->bufMemory);
        return;
    }
    reader.SetPath(GetFilePath());
    if (IsSource() && bLentHandle) reader.AttachFile(Session()->FileHandleFTN());
}

void CFTNUploadTask::DoFtnHandlerUpload(const vx::strutf8& ip, uint32_t port, const vx::stream& ukey,
                                        const vx::stream& fileKey, bool bHit) {
    char url[512];
    std::snprintf(url, sizeof url, "http://%s:%d/ftn_handler?bmd5=", ip.c_str(), static_cast<int>(port));
    tag_st_ftn_handler_work work;
    work.strUrl = url;
    work.u64FileSize = GetFileSize();
    work.header.SetKeys(ukey, fileKey, work.u64FileSize);
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "DoFtnHandlerUpload sUrl=%s, fileKey=%s, sPath=%s",
             TASK_ARGS, url, LogDigest(fileKey).c_str(), GetFilePath().c_str());
    // The extra bit keeps the hit upload's callbacks apart from those of the main upload, which
    // runs under the plain task id.
    const uint64_t requestId = bHit ? TaskId() | kHitBit : TaskId();
    // The reader takes the header now, since the work itself is moved into the channel below.
    CRefPtr<HCFTNHandlerBlock> reader(new HCFTNHandlerBlock(requestId, work.header));
    // A hit upload races the old-way one, which reads through the lent handle: two threads seeking
    // one handle would mix their blocks, so the hit upload reads the file on its own.
    PrepareReader(*reader.get(), !bHit);
    (bHit ? m_pHitChanel : m_pHandlerChanel)->PushFTNHandlerWork(requestId, reader, std::move(work));
}

void CFTNUploadTask::OnWorkStart(uint64_t id, uint64_t startPos, uint64_t) {
    // A hit upload's id carries kHitBit and fails this test, as it does in OnWorkProgress, so the
    // manager follows the main upload alone.
    if (id != TaskId() || IsCompleted()) return;
    ReportRecord().uStartPos = startPos;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send OnWorkStart", TASK_ARGS);
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskStartFTN(this, m_strFileId);
}

void CFTNUploadTask::OnWorkProgress(uint64_t id, uint64_t done, uint64_t total, uint32_t, uint64_t) {
    if (id != TaskId() || IsCompleted()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send OnWorkProgress[%" PRIu64 "/%" PRIu64 "]",
             TASK_ARGS, done, total);
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskProgress(this, done, total);
}

// Handles the end of the main upload and of the hit upload. The hit id is tested first because the
// later comparison with TaskId() would drop it.
void CFTNUploadTask::OnWorkCompleted(uint64_t id, uint32_t error, uint32_t detail,
                                     const vx::strutf8& returnCode) {
    if (IsCompleted()) return;
    const int32_t code = static_cast<int32_t>(std::strtol(returnCode.c_str(), nullptr, 10));
    TaskReportRecord& report = ReportRecord();
    if (error == 0 && code == kReturnCodeFileExists) {
        report.bFileExist = 1;
        vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send OnWorkCompleted, one second transfer...",
                 TASK_ARGS);
    }
    if (id == (TaskId() | kHitBit)) {
        // A failed hit upload does not end the task; the plain upload's result decides.
        if (error != 0) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__,
                     TASK_FMT "FTN_Send OnWorkCompleted , hit v2 upload failed, nErrorCode[%d]", TASK_ARGS,
                     static_cast<int>(error));
            return;
        }
        vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send OnWorkCompleted, hit v2 upload success.",
                 TASK_ARGS);
        // The hit upload has won, so the others are cancelled and its file id replaces the first
        // one: the notify must name the copy that is complete.
        m_pPlainChanel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>());
        m_pHandlerChanel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>());
        m_strFileId = m_strHitFileId;
        report.nFailCode = kFailCodeHit;
        report.uNotifyTime = NowMs();
        SendUploadSuccOrNotify();
        return;
    }
    if (id != TaskId()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send OnWorkCompleted nErrorCode[%d]", TASK_ARGS,
             static_cast<int>(error));
    report.uEndTime = NowMs();
    // With the main upload over, a SHA-1 still being calculated for a hit request has no further
    // use.
    StopHash();
    if (error != 0) {
        report.nFailCode = static_cast<int32_t>(detail);
        report.nUserCode = code;
        // A request error and a cancel pass fail code 0 to the manager, the others pass the
        // channel's detail; the report holds the detail in each case.
        switch (error) {
            case CLTHttpChanel::kErrRequest:
                DelayCompleteTask(TaskStatus_AccessError_Send_15, 0);
                break;
            case CLTHttpChanel::kErrCancelled:
                DelayCompleteTask(TaskStatus_Cancel_32, 0);
                break;
            case 5:
                DelayCompleteTask(TaskStatus_ConnectFail_27, static_cast<int32_t>(detail));
                break;
            default:
                DelayCompleteTask(TaskStatus_NetBroken_41, static_cast<int32_t>(detail));
                break;
        }
        return;
    }
    // On success nFailCode tells the route taken: way 1 records 0x10001, way 2 records 0x10000 and
    // other values 0xFFFF. A hit upload has recorded 0x10002 in its own branch above.
    report.nFailCode = m_dwUploadWay == 1   ? kFailCodeWayOld
                       : m_dwUploadWay == 2 ? kFailCodeWayHandler
                                            : kFailCodeWayOther;
    report.uNotifyTime = NowMs();
    // Cancelled under the id it was pushed with, which includes the hit bit.
    m_pHitChanel->CancelWork(TaskId() | kHitBit, CRefPtr<CRefCountSafe>());
    SendUploadSuccOrNotify();
}

// For another account the notify must carry the id that comes back with the confirmation, so it
// waits for OnUploadSuccReply. Within one account the upload's own id serves and the notify goes
// out directly.
void CFTNUploadTask::SendUploadSuccOrNotify() {
    if (IsOtherAccount(*Session())) {
        SendUploadSucc();
    } else {
        SendFTNNotify();
    }
}

void CFTNUploadTask::SendUploadSucc() {
    const CSession& s = *Session();
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.requestKind = kKindUploadSucc;
    body.uploadSucc = {
        .uSenderId = s.header.u64SrcId, .uReceiverId = s.header.u64DstId, .strFileId = m_strFileId};
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pUploadSuccHandler.get());
}

void CFTNUploadTask::OnUploadSuccReply(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    // Code 0 brings a new file id for the notify. Code -98043 also counts as success, but the id
    // from the upload is kept. A timeout or another code ends the task as a failed send.
    const int32_t code = reply.uploadSuccRsp.nRetCode;
    if (!bTimeout && code == 0) {
        m_strNotifyFileId = AsText(reply.uploadSuccRsp.fileInfo.bufFileId);
    } else if (!bTimeout && code == kUploadSuccAlreadyDone) {
        m_strNotifyFileId = m_strFileId;
    } else {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "OnSendFTNNotify Failed bTimeout[%d], uResult[%d]",
                 TASK_ARGS, bTimeout ? 1 : 0, code);
        DelayCompleteTask(TaskStatus_SendDataFail_FTN_36, 0);
        return;
    }
    SendFTNNotify();
}

void CFTNUploadTask::SendFTNNotify() {
    const CSession& s = *Session();
    const bool other = IsOtherAccount(s);
    FtnNotifyItem item;
    item.uSessionID = s.uSessionID;
    MakeLegalFileName(item.strFileName, GetFileName());
    item.buf10MMD5 = GetMD5();
    item.uFileSize = GetFileSize();
    // The notify carries the MD5 of the file's other part alongside its own.
    if (IsThumb()) {
        item.bufSHA1 = s.bufSrcMD5;
    } else {
        // Without a thumbnail MD5 the source's own MD5 fills the field, so it is not left empty.
        item.bufSHA1 = s.bufThumbMD5.IsEmpty() ? s.bufSrcMD5 : s.bufThumbMD5;
    }
    // m_strNotifyFileId is set in OnUploadSuccReply, a step that only sessions with another
    // account go through.
    item.strFileIndex = other ? m_strNotifyFileId : m_strFileId;
    vxsyslog(VXLOG_INFO, kTag, __LINE__,
             TASK_FMT
             "SendFTNNotify%s strFileIndex=%s, dwGroupID[%d], dwGroupIndex[%d], uBatchID[%d], "
             "dwGroupSize[%d], bGroupFlag[%d]",
             TASK_ARGS, other ? "," : "", LogDigest(item.strFileIndex).c_str(), static_cast<int>(s.dwGroupID),
             static_cast<int>(s.dwGroupIndex), static_cast<int>(s.uBatchID), static_cast<int>(s.dwGroupSize),
             s.bGroupFlag);
    // The item is moved from here, so the log line has to read its fields first.
    const MsgCSBody body = MakeFtnNotifyBody(s, IsThumb(), std::move(item));
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pNotifyHandler.get());
}

// The task succeeds only with this reply: a finished upload whose notify fails or times out still
// ends as a failed send.
void CFTNUploadTask::OnSendFTNNotify(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    if (!bTimeout && reply.dwReplyWord == 0) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "OnSendFTNNotify Suc", TASK_ARGS);
        DelayCompleteTask(TaskStatus_Suc_2, 0);
        return;
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "OnSendFTNNotify Failed bTimeout[%d], uResult[%u]",
             TASK_ARGS, bTimeout ? 1 : 0, reply.dwReplyWord);
    DelayCompleteTask(TaskStatus_SendDataFail_FTN_36, 0);
}

// Parks the task with the manager and leaves its end to OnTimer: success waits 1000 ms, other
// statuses 20000 ms. The status and fail code are stored before the timer is set because OnTimer
// reads them; a second call replaces them.
void CFTNUploadTask::DelayCompleteTask(uint32_t status, int32_t failCode) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "DelayCompleteTask[%d]", TASK_ARGS,
             static_cast<int>(status));
    if (CTaskMgr* mgr = Owner()) mgr->ParkTask(this);
    m_dwPendingStatus = status;
    m_nPendingFailCode = failCode;
    SetTimer(status == TaskStatus_Suc_2 ? kSuccessDelayMs : kFailureDelayMs, kTimerDelayComplete, 1);
}

void CFTNUploadTask::OnTimer(uint32_t id) {
    // Guards against a task that has already ended by another way, such as Cancel, while the timer
    // was pending.
    if (id != kTimerDelayComplete || IsCompleted()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "CallTaskComplete[%d]", TASK_ARGS,
             static_cast<int>(m_dwPendingStatus));
    Complete(m_dwPendingStatus, true, m_nPendingFailCode);
}

void CFTNUploadTask::Complete(uint32_t status, bool bNotify, int32_t failCode) {
    // The session closes the handle it lent once its task has ended: every channel gives its
    // reader back first, with no read of it left running.
    m_pPlainChanel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>());
    m_pHandlerChanel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>());
    m_pHitChanel->CancelWork(TaskId() | kHitBit, CRefPtr<CRefCountSafe>());
    // Comes after the channels are stopped, and last, because the manager may let the task go
    // inside this call.
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskComplete(this, status, failCode, bNotify);
}

void CFTNUploadTask::Cancel(uint32_t status) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Send Cancel[%d]", TASK_ARGS, static_cast<int>(status));
    CRefPtr<CFTNUploadTask> hold(this);  // the manager lets the task go inside OnTaskComplete
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskStartFTN(this, m_strFileId);
    // The hash job and the timer are stopped first, so that neither brings a second ending;
    // Complete then sees to the channels.
    StopHash();
    KillTimer(kTimerDelayComplete);
    Complete(status);
}
