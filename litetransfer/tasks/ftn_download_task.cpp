/*
 * Fetches one part from the file server and turns each outcome into a task status. Run ends early
 * if the target file exists or receiving is refused; otherwise it sends an apply request, and the
 * reply supplies the address, key and cookie for the HTTP channel. From there the channel's
 * callbacks drive the task: start and progress go to the task manager, and completion stores the
 * data or records the failure. Callbacks with a foreign id, or after the task has completed, are
 * dropped.
 */
#include "litetransfer/tasks/ftn_download_task.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "litetransfer/tasks/ftn_task_helpers.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

using namespace LiteTransfer;

namespace {

constexpr const char* kTag = "litetransfer.TaskFTN";
constexpr uint32_t kApplyRequestWord = 38;

}  // namespace

// The two macros belong together: three placeholders, then three arguments in the same order.
// TASK_ARGS calls members of the task, so it works only inside its methods.
#define TASK_FMT "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[%d] "
#define TASK_ARGS Session()->uSessionID, TaskId(), Thumb()

CFTNDownloadTask::CFTNDownloadTask(CTaskMgr* owner, CSession* session, uint8_t key,
                                   const vx::strutf8& fileIndex, CLiteOperateCallback* op)
    : CTask(owner, session, key, op),
      m_pApplyHandler(new CPBMsgReplyHandler<CFTNDownloadTask>(this, &CFTNDownloadTask::OnRequestFTN)),
      m_pDeleteHandler(new CPBMsgReplyHandler<CFTNDownloadTask>(this, &CFTNDownloadTask::OnDeleteReply)),
      m_strFileIndex(fileIndex),
      m_pChanel(new CLTHttpChanel(this, CLTHttpChanel::kTypeServerDownload), false) {
    ReportRecord().uStartTime = NowMs();
    ReportRecord().uNotifyTime = ReportRecord().uStartTime;
}

// The channel is held by the task alone, so it goes with it and drops what it still had to tell.
CFTNDownloadTask::~CFTNDownloadTask() {
    // The handlers are counted objects of their own that point back at this task; detaching keeps
    // a late reply from reaching a destroyed one.
    m_pApplyHandler->Detach();
    m_pDeleteHandler->Detach();
}

void CFTNDownloadTask::Announce() {
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskStartFTN(this, m_strFileIndex);
}

void CFTNDownloadTask::Complete(uint32_t status, int32_t failCode) {
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskComplete(this, status, failCode, true);
}

void CFTNDownloadTask::Run() {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv Run sPath=%s", TASK_ARGS, GetFilePath().c_str());
    Announce();
    // A file already at the target path counts as received. No request goes out, so this path does
    // not ask the server to delete its copy either.
    if (FileExists(GetFilePath())) {
        ReportRecord().bFileExist = 1;
        vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv sPath Exist", TASK_ARGS);
        Announce();
        Complete(TaskStatus_Suc_2);
        return;
    }
    // Zero lets the download go ahead; a nonzero value is itself the status the task ends with.
    if (const uint32_t refusal = ReceiveRefusal()) {
        if (refusal == TaskStatus_NoSpace_Local_17)
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Recv NotEnough Space", TASK_ARGS);
        Announce();
        Complete(refusal);
        return;
    }
    SendRequestFTN();
}

void CFTNDownloadTask::SendRequestFTN() {
    const CSession& s = *Session();
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.dwRequestWord = kApplyRequestWord;
    // With equal source and destination ids and mode 0 this picks kKindApplyDownloadOwn; different
    // ids, or mode 1, pick kKindApplyDownload.
    body.requestKind = IsServerHashMode(s) ? kKindApplyDownload : kKindApplyDownloadOwn;
    body.applyDownload = {.uSenderId = s.header.u64SrcId,
                          .bufFileIndex = vx::stream(m_strFileIndex),
                          .dwField30 = 2,
                          .dwField500 = 1};
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "SendRequestFTN sPath=%s, strFileIndex=%s", TASK_ARGS,
             GetFilePath().c_str(), LogDigest(m_strFileIndex).c_str());
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pApplyHandler.get());
}

void CFTNDownloadTask::OnRequestFTN(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    const ApplyDownloadRsp& rsp = reply.applyDownloadRsp;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "OnRequestFTN, bTimeout[%d], int32_ret_code[%d].",
             TASK_ARGS, bTimeout ? 1 : 0, rsp.nRetCode);
    if (bTimeout) {
        Complete(TaskStatus_SendDataFail_FTNServerIP_39);
        return;
    }
    if (rsp.nRetCode != 0) {
        ReportRecord().nFailCode = rsp.nRetCode;
        Complete(TaskStatus_Refuse_Sever_44, rsp.nRetCode);
        return;
    }
    const DownloadInfo& info = rsp.downloadInfo;
    vx::strutf8 path = info.strDownloadUrl;
    // Without a ready path, one is built from the key in hex: key bytes 0x12 0x34 give
    // "/?rkey=1234".
    if (path.empty()) {
        vx::strutf8 key;
        ToHex(info.bufDownloadKey, key);
        path = "/?rkey=" + key;
    }
    // Only the scheme, address and port pass through the fixed buffer; the path is appended as a
    // string, so its length is not bound by the 256 bytes.
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "http://%s:%d", info.strDownloadIp.c_str(),
                  static_cast<int>(info.dwDownloadPort));
    const vx::strutf8 url = prefix + path;

    if (CLiteOperateCallback* op = OperateCallback())
        op->GetTempFilePath(*Session(), GetFileName(), ".FTN", IsThumb(), m_strTempPath);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv sUrl=%s to sPath=%s", TASK_ARGS,
             UrlWithoutQuery(url).c_str(), m_strTempPath.c_str());
    TaskReportRecord& report = ReportRecord();
    report.dwServerIP = vxnet_strtoip(info.strDownloadIp.c_str());
    report.wServerPort = static_cast<uint16_t>(info.dwDownloadPort);
    report.dwClientIP = vxnet_getwanip();
    // Replaces the time set in the constructor, so the span up to uEndTime leaves out the wait for
    // the apply reply.
    report.uStartTime = NowMs();

    m_pReader = CRefPtr<HCBlock>(new HCBlock(TaskId()));
    m_pReader->SetPath(m_strTempPath);
    if (IsMemorySource()) {
        // The memory gets its full size before the reader receives it; FinishMemory later takes
        // the block back from the reader.
        Session()->bufMemory.Resize(static_cast<size_t>(GetFileSize()));
        m_pReader->SetMemory(Session()->bufMemory);
    }
    // Set ahead of PushWork, so that the cookie is in place when the request is made.
    if (!info.strCookie.empty()) m_pChanel->SetCookie(info.strCookie);
    m_pChanel->PushWork(TaskId(), url, m_pReader, GetFileSize());
}

void CFTNDownloadTask::OnWorkStart(uint64_t id, uint64_t startPos, uint64_t) {
    if (id != TaskId() || IsCompleted()) return;
    ReportRecord().uStartPos = startPos;
    Announce();
}

void CFTNDownloadTask::OnWorkProgress(uint64_t id, uint64_t done, uint64_t total, uint32_t, uint64_t) {
    if (id != TaskId() || IsCompleted()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv OnWorkProgress[%" PRIu64 "/%" PRIu64 "]",
             TASK_ARGS, done, total);
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskProgress(this, done, total);
}

void CFTNDownloadTask::OnWorkCompleted(uint64_t id, uint32_t error, uint32_t detail,
                                       const vx::strutf8& returnCode) {
    if (id != TaskId() || IsCompleted()) return;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv OnWorkCompleted nErrorCode[%d]", TASK_ARGS,
             static_cast<int>(error));
    TaskReportRecord& report = ReportRecord();
    report.uEndTime = NowMs();
    if (error != 0) {
        // A failed download leaves no partial file behind.
        DropTempFile(m_strTempPath);
        report.nFailCode = static_cast<int32_t>(detail);
        // strtol yields 0 when the text does not start with a number, so an empty return code is
        // recorded as 0.
        report.nUserCode = static_cast<int32_t>(std::strtol(returnCode.c_str(), nullptr, 10));
        // Cancelling and a failed connection end with the default fail code 0; the channel's
        // detail is then found in the report record.
        switch (error) {
            case CLTHttpChanel::kErrCancelled:
                Complete(TaskStatus_Cancel_32);
                break;
            case 5:
                Complete(TaskStatus_ConnectFail_27);
                break;
            case CLTHttpChanel::kErrMemoryLength:
                Complete(TaskStatus_AccessError_Recv_16, static_cast<int32_t>(detail));
                break;
            default:
                Complete(TaskStatus_NetBroken_41, static_cast<int32_t>(detail));
                break;
        }
        return;
    }
    const uint32_t status = IsMemorySource() ? FinishMemory() : MoveDownloadIntoPlace(m_strTempPath);
    // The server's copy goes only once this side holds the file.
    if (status == TaskStatus_Suc_2 && IsServerHashMode(*Session())) SendDeleteFile();
    // Comes last because the manager lets the task go inside OnTaskComplete; the delete request
    // above still needs the session and its handler.
    Complete(status);
}

// Copies the received block into storage that the callback provides. The storage is asked for with
// GetFileSize() but the copy runs over the block's own size, so the two must be equal. A missing
// callback, a refusal or a null buffer gives an access error, and the caller then sends no delete
// request.
uint32_t CFTNDownloadTask::FinishMemory() {
    CSession& s = *Session();
    s.bufMemory = m_pReader->MemoryBlock();
    uint8_t* buffer = nullptr;
    CLiteOperateCallback* op = OperateCallback();
    if (!op || !op->AccessBufferStorage(s, &buffer, static_cast<uint32_t>(GetFileSize())) || !buffer) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "FTN_Recv no buffer for the received data", TASK_ARGS);
        return TaskStatus_AccessError_Recv_16;
    }
    // The channel delivers a memory download of exactly the announced length.
    std::memcpy(buffer, s.bufMemory.GetBuffer(), s.bufMemory.GetSize());
    return TaskStatus_Suc_2;
}

// The reply handler does nothing: the part is already in place, so the outcome of the delete does
// not change the task's status.
void CFTNDownloadTask::SendDeleteFile() {
    const CSession& s = *Session();
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.requestKind = kKindDeleteFile;
    body.deleteFile = {.uSenderId = s.header.u64SrcId,
                       .uReceiverId = s.header.u64DstId,
                       .dwField30 = 1,
                       .strFileIndex = m_strFileIndex};
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pDeleteHandler.get());
}

void CFTNDownloadTask::Cancel(uint32_t status) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "FTN_Recv Cancel[%d]", TASK_ARGS, static_cast<int>(status));
    CRefPtr<CFTNDownloadTask> hold(this);  // the manager lets the task go inside OnTaskComplete
    Announce();
    // The channel is stopped before its temporary file is dropped, so it is no longer writing
    // there.
    m_pChanel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>());
    DropTempFile(m_strTempPath);
    Complete(status);
}
