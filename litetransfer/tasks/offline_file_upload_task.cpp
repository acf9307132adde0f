/*
 * Gets an already stored file to the receiver with two requests, the second started by the answer
 * to the first. Run tests the session's offline key and goes on to SendForward; OnSendForward
 * keeps the file index from the answer in m_strFileIndex, SendFTNNotify puts that index into the
 * notify, and OnSendFTNNotify ends the task. A failed check, a refusal or a time-out breaks the
 * chain and hands a status to Complete. Cancel comes from outside and can end the task at either
 * wait.
 */
#include "litetransfer/tasks/offline_file_upload_task.h"

#include <cinttypes>

#include "litetransfer/tasks/ftn_task_helpers.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/log.h"

using namespace LiteTransfer;

namespace {

constexpr const char* kTag = "litetransfer.TaskOffline";
// The low four bits become the report's channel type in CTask's constructor: 52 & 15 = 4.
constexpr uint8_t kOfflineKey = kKeyOffline | kKeySource | kKeySend;  // 52
constexpr uint32_t kForwardRequestWord = 3;
constexpr uint32_t kForwardWord = 38;
// The one emFileFrom value SendForward accepts; with another the task ends with status 44 before a
// request goes out.
constexpr uint32_t kFileFromServer = 1;
constexpr uint32_t kOperateCancel = 3;

}  // namespace

#define TASK_FMT "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], "
#define TASK_ARGS Session()->uSessionID, TaskId()

COffileFileUploadTask::COffileFileUploadTask(CTaskMgr* owner, CSession* session, CLiteOperateCallback* op)
    : CTask(owner, session, kOfflineKey, op),
      m_pNotifyHandler(
          new CPBMsgReplyHandler<COffileFileUploadTask>(this, &COffileFileUploadTask::OnSendFTNNotify)),
      m_pForwardHandler(
          new CPBMsgReplyHandler<COffileFileUploadTask>(this, &COffileFileUploadTask::OnSendForward)) {
    // Taken here and not in Run, so the duration CTask::Report measures from it also covers the
    // wait in the queue.
    ReportRecord().uStartTime = NowMs();
    ReportRecord().bFileExist = 1;
}

COffileFileUploadTask::~COffileFileUploadTask() {
    // The handlers are reference-counted and can outlive the task while an answer is pending, so
    // their plain pointers to it must be cleared here.
    m_pNotifyHandler->Detach();
    m_pForwardHandler->Detach();
}

// The manager may let the task go inside this call, so callers make it their last step and touch
// no member afterwards.
void COffileFileUploadTask::Complete(uint32_t status, int32_t failCode) {
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskComplete(this, status, failCode, true);
}

void COffileFileUploadTask::Run() {
    const vx::stream& key = Session()->bufOfflineFileKey;
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "bThumb[0] OffileFileUploadTask Run len=%lu", TASK_ARGS,
             static_cast<unsigned long>(key.GetSize()));
    // Comes before the key test, so a task without a key is also announced as started;
    // m_strFileIndex is still empty at this point.
    if (CTaskMgr* mgr = Owner()) mgr->OnTaskStartFTN(this, m_strFileIndex);
    if (key.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "bThumb[0] NFC_Send MD5==0", TASK_ARGS);
        Complete(TaskStatus_AccessError_Send_15);
        return;
    }
    SendForward();
}

void COffileFileUploadTask::SendForward() {
    const CSession& s = *Session();
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT " SendForward, file size[%" PRIu64 "]", TASK_ARGS,
             s.uSrcSize);
    if (s.emFileFrom != kFileFromServer) {
        Complete(TaskStatus_Refuse_Sever_44);
        return;
    }
    MsgCSBody body;
    body.uMsgType = kMsgTypeFileServer;
    body.requestKind = kKindForward;
    body.dwRequestWord = kForwardRequestWord;
    body.forward = {.uField1 = 0,
                    .uReceiverId = s.header.u64DstId,
                    .dwField3 = kForwardWord,
                    .uSenderId = s.header.u64SrcId,
                    .uFileSize = s.uSrcSize,
                    .strFileName = GetFileName(),
                    .strLocalPath = s.strSrcPath,
                    .bufFileKey = s.bufOfflineFileKey};
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pForwardHandler.get());
}

void COffileFileUploadTask::OnSendForward(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    // Tested before the message type, because a time-out answer need not carry one; the other way
    // round it would be dropped and the task would go on waiting.
    if (bTimeout) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "OnSendForward bTimeout", TASK_ARGS);
        Complete(TaskStatus_NetBroken_41);
        return;
    }
    if (reply.uMsgType != kMsgTypeFileServer) return;
    // Stays -1 when the reply is of another kind, so such a reply ends with status 44 and fail
    // code -1, while a refusal keeps the server's own code.
    int32_t code = -1;
    vx::strutf8 error;
    if (reply.replyKind == kKindForwardRsp) {
        code = reply.forwardRsp.nRetCode;
        error = reply.forwardRsp.strError;
        m_strFileIndex = reply.forwardRsp.strFileIndex;
        if (code == 0) {
            SendFTNNotify();
            return;
        }
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__, TASK_FMT "OnSendForward[%lu], error[%d], strError[%s]", TASK_ARGS,
             static_cast<unsigned long>(reply.replyKind), code, error.c_str());
    // Written before Complete, since the task may be gone after it.
    ReportRecord().nFailCode = code;
    Complete(TaskStatus_Refuse_Sever_44, code);
}

void COffileFileUploadTask::SendFTNNotify() {
    const CSession& s = *Session();
    FtnNotifyItem item;
    item.uSessionID = s.uSessionID;
    // The peer gets a name made legal, "report:v2.pdf" as "report_v2.pdf", while the forward
    // request carries the name unchanged.
    MakeLegalFileName(item.strFileName, GetFileName());
    item.uFileSize = s.uSrcSize;
    item.buf10MMD5 = s.bufSrcMD5;
    item.bufSHA1 = s.bufSrcMD5;
    item.strFileIndex = m_strFileIndex;
    vx::strutf8 md5;
    ToHex(s.bufSrcMD5, md5);
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "bThumb[0] OffileFileUploadTask SendFTNNotify[%s]",
             TASK_ARGS, md5.c_str());
    const MsgCSBody body = MakeFtnNotifyBody(s, false, std::move(item));
    if (CLiteOperateCallback* op = OperateCallback()) op->SendPbMsg(body, m_pNotifyHandler.get());
}

void COffileFileUploadTask::OnSendFTNNotify(const MsgCSBody&, bool bTimeout, const MsgSCBody& reply) {
    if (!bTimeout && reply.dwReplyWord == 0) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "bThumb[0] OnSendFTNNotify Suc", TASK_ARGS);
        Complete(TaskStatus_Suc_2);
        return;
    }
    vxsyslog(VXLOG_ERROR, kTag, __LINE__,
             TASK_FMT "bThumb[0] OnSendFTNNotify Failed bTimeout[%d], uResult[%u]", TASK_ARGS,
             bTimeout ? 1 : 0, reply.dwReplyWord);
    Complete(TaskStatus_SendDataFail_FTN_36);
}

void COffileFileUploadTask::Cancel(uint32_t status) {
    vxsyslog(VXLOG_INFO, kTag, __LINE__, TASK_FMT "bThumb[0] NFC_Send Cancel[%d]", TASK_ARGS,
             static_cast<int>(status));
    CRefPtr<COffileFileUploadTask> hold(this);  // the manager lets the task go inside OnTaskComplete
    if (status == TaskStatus_Cancel_32 || status == TaskStatus_CancelAccount_8) {
        const CSession& s = *Session();
        const NotifyTarget target{.dwGroupID = s.dwGroupID,
                                  .bHasSession = true,
                                  .uSessionID = s.uSessionID,
                                  .dwGroupIndex = s.dwGroupIndex};
        std::optional<MsgCSBody> body = MakeSessionNotify(kOperateCancel, target, s.bSend != 0, s.header);
        CLiteOperateCallback* op = OperateCallback();
        // Goes out without a reply handler: the task ends right after it and waits for no answer.
        if (body && op) op->SendPbMsg(*body, nullptr);
    }
    Complete(status);
}
