/*
 * Offers one file or memory buffer to another device through the local HTTP server and follows the
 * download to its end. Run goes straight to Send when the MD5 is known; otherwise Hash starts the
 * calculation and AsyncCalcCompleted carries on to Send. Send registers the data with the server,
 * then sends a notice holding the address and token. After that, server callbacks and three timers
 * drive the task, with m_bConnected and m_dwLastError recording how far the peer got. Success,
 * failure and cancellation all finish in Complete, which withdraws the offer before telling the
 * owner.
 */
#include "litetransfer/tasks/nfc_upload_task.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "core/async_method.h"
#include "litetransfer/lt_thread_check.h"
#include "litetransfer/tasks/group.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

namespace {
constexpr const char* kTag = "litetransfer.NFCUploadTask";
}

// Passing connected as true skips the wait for a first connection: the notice reply then arms no
// connect timer, a failed reply does not end the task, and MarkConnected is not run.
CNFCUploadTask::CNFCUploadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op,
                               bool connected)
    : CTask(owner, session, key, op),
      CVXTimer(0, nullptr),
      m_pReplyHandler(new CPBMsgReplyHandler<CNFCUploadTask>(this, &CNFCUploadTask::OnSendNFCNotify)),
      m_bConnected(connected),
      m_pSrvNotify(new CLTHttpSrvNotify<CNFCUploadTask>(
          this, &CNFCUploadTask::FOnRequest, &CNFCUploadTask::FOnProgress, &CNFCUploadTask::FOnCompleted)),
      m_pServer(CLTHttpServer::GetInstance()) {
    ReportRecord().uStartTime = NowMs();
    m_pServer->AddNotify(m_pSrvNotify.get());
}

// The reply handler and the server notify were built with a raw pointer to this task, so both are
// detached here. The server was also given the raw m_pSrvNotify pointer, which must be removed
// before the member is destroyed.
CNFCUploadTask::~CNFCUploadTask() {
    DetachCalls();
    KillTimer(-1);
    m_pSrvNotify->Detach();
    m_pServer->RemoveNotify(m_pSrvNotify.get());
    m_pReplyHandler->Detach();
    if (m_pReader) m_pReader->DetachFile();
}

void CNFCUploadTask::Run() {
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Send Run sPath=%s", GetFilePath().c_str());
    if (!GetMD5().IsEmpty()) {
        // A known MD5 skips hashing, and Send then does its own check that the file exists.
        Send();
    } else if (IsMemorySource()) {
        Hash(true, {});
    } else if (LiteTransfer::FileExists(GetFilePath())) {
        Hash(false, GetFilePath());
    } else {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC FileHash TaskStatus_File_NoExist_25");
        Complete(TaskStatus_File_NoExist_25, true);
    }
}

// A missing calculator and a driver that could not be created both leave driver null, so the one
// check below covers both.
void CNFCUploadTask::Hash(bool memory, const vx::strutf8& path) {
    CSHACalculator* calc = Owner() ? Owner()->HashCalculator() : nullptr;
    CRefPtr<CCalcDriver> driver;
    if (calc && memory) calc->CreateMemoryDriver(driver, Session()->bufMemory, kCalc10MMD5);
    if (calc && !memory) calc->CreateFileDriver(driver, path, kCalc10MMD5);
    if (!driver) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC FileHash Calc Failed");
        Complete(TaskStatus_AccessError_Send_15, true);
        return;
    }
    // Stored before DoCalc because AsyncCalcCompleted treats a missing driver as a failure, and
    // Cancel needs it to stop a running calculation.
    m_pDriver = driver;
    calc->DoCalc(driver, CRefPtr<CSHACalcSink>(this), 0);
}

// Only passes the result on to taskThread, so the task's state is changed in AsyncCalcCompleted
// and not inside the calculator's callback.
void CNFCUploadTask::OnHashComplete(CVXTaskBase* taskThread, bool ok, uint32_t nextStep) {
    if (taskThread) {
        core::PostCall<&CNFCUploadTask::AsyncCalcCompleted>(taskThread, "AsyncCalcCompleted", this, ok,
                                                            nextStep);
    }
}

void CNFCUploadTask::AsyncCalcCompleted(bool ok, uint32_t nextStep) {
    if (IsCompleted()) return;
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC AsyncCalcCompleted");
    // Moving the driver out leaves m_pDriver empty, so a later Cancel has nothing to stop. A
    // stopped driver needs no Complete here, since Cancel calls it right after Stop.
    CRefPtr<CCalcDriver> driver = std::move(m_pDriver);
    if (driver && driver->IsStopped()) {
        LogTask(kTag, VXLOG_INFO, __LINE__, "NFC AsyncCalcCompleted Stop");
        return;
    }
    if (!ok || !driver) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Calc failed, NextStep[%d]", static_cast<int>(nextStep));
        Complete(TaskStatus_AccessError_Send_15, false);
        return;
    }
    if (nextStep != 0) return;
    CSession* s = Session();
    // The digest and size go into the source or thumbnail fields of the session, depending on
    // which of the two this task sends.
    CSHACalculator::GetResult(driver.get(), kCalc10MMD5, IsSource() ? s->bufSrcMD5 : s->bufThumbMD5);
    (IsSource() ? s->uSrcSize : s->uThumbSize) = driver->Size();
    Send();
}

void CNFCUploadTask::Send() {
    // Checked again although Run may have checked already, because the file can disappear while it
    // is being hashed.
    if (!IsMemorySource() && !LiteTransfer::FileExists(GetFilePath())) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Send sPath NotExist");
        Complete(TaskStatus_File_NoExist_25, false);
        return;
    }
    if (GetMD5().IsEmpty()) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Send MD5==0");
        Complete(TaskStatus_AccessError_Send_15, false);
        return;
    }
    // Listening has to start before the port is read, since that port is what the peer is told to
    // connect to.
    m_pServer->StartListen();
    m_endpoint.dwIP = vxnet_getlocalip(1);
    m_endpoint.wPort = m_pServer->GetListenPort();

    m_pReader = CRefPtr<HCBlock>(new HCBlock(TaskId()));
    m_pReader->SetPath(GetFilePath());
    // Memory comes first because it needs no file. An open handle in the session is used for the
    // source only; a thumbnail is opened by its path.
    if (IsMemorySource()) {
        m_pReader->SetMemory(Session()->bufMemory);
    } else if (IsSource() && Session()->FileHandleNFC()) {
        m_pReader->AttachFile(Session()->FileHandleNFC());
    } else {
        m_pReader->Open();
    }
    // The file is registered under TaskId before the notice goes out, so a peer that reacts at
    // once finds it served. The server callbacks compare against the same id.
    m_pServer->AddFile(TaskId(), m_pReader, m_endpoint.bufNotifyPart, m_endpoint.bufTokenKey);
    // Tells Complete that there is an offer to withdraw; a task that ends during hashing leaves it
    // unset and skips RemoveFile.
    m_bOffered = true;
    ArmOfferExpiry();

    // The notify segment and the token open the file: only where it is served reaches the log.
    LogTask(kTag, VXLOG_INFO, __LINE__, "SendNFCNotify sUrl=http://%s:%u/zizizavi/ from sPath=%s",
            vxnet_iptostr(m_endpoint.dwIP).c_str(), m_endpoint.wPort, GetFilePath().c_str());
    TaskReportRecord& report = ReportRecord();
    report.uNotifyTime = NowMs();
    report.dwServerIP = m_endpoint.dwIP;
    report.wServerPort = m_endpoint.wPort;
    SendNFCNotify();
}

void CNFCUploadTask::SendNFCNotify() {
    const CSession* s = Session();
    LiteTransfer::NfcNotifyItem item;
    item.uSessionID = s->uSessionID;
    LiteTransfer::MakeLegalFileName(item.strFileName, GetFileName());
    item.buf10MMD5 = GetMD5();
    item.dwIP = m_endpoint.dwIP;
    item.dwPort = m_endpoint.wPort;
    item.bufNotify = m_endpoint.bufNotifyPart;
    item.bufTokenKey = m_endpoint.bufTokenKey;
    item.uFileSize = GetFileSize();
    // Carries an MD5 despite the field's name. A thumbnail task sends the source's digest, and a
    // source task sends the thumbnail's if there is one, otherwise its own.
    item.bufSHA1 = IsThumb() || s->bufThumbMD5.IsEmpty() ? s->bufSrcMD5 : s->bufThumbMD5;
    item.dwFileType = s->dwFileType;
    item.dwGroupID = s->dwGroupID;
    item.dwGroupSize = s->dwGroupSize;
    item.dwGroupIndex = s->dwGroupIndex;
    item.strServiceName = s->strServiceName;
    item.bufServiceData = s->bufServiceData;
    item.uBatchID = s->uBatchID;
    item.dwFirstSend = s->bGroupFlag == 0 ? 1 : 0;
    LogTask(kTag, VXLOG_INFO, __LINE__,
            "SendNFCNotify, dwGroupID[%d], dwGroupIndex[%d], uBatchID[%d], dwGroupSize[%d], bGroupFlag[%d]",
            static_cast<int>(s->dwGroupID), static_cast<int>(s->dwGroupIndex), static_cast<int>(s->uBatchID),
            static_cast<int>(s->dwGroupSize), s->bGroupFlag);

    LiteTransfer::MsgCSBody body;
    body.uMsgType = LiteTransfer::kMsgTypeNotify;
    body.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
    body.header = s->header;
    if (IsThumb()) {
        body.uMsgSubCmd = LiteTransfer::kSubCmdNfcThumbNotify;
        body.vecNfcThumbNotify.push_back(std::move(item));
    } else {
        body.uMsgSubCmd = LiteTransfer::kSubCmdNfcNotify;
        body.vecNfcNotify.push_back(std::move(item));
    }
    // Without a callback no notice is sent and no reply comes, so the connect timer is not armed
    // and the offer expiry timer is what ends the task.
    if (OperateCallback()) OperateCallback()->SendPbMsg(body, m_pReplyHandler.get());
}

// The peer may start fetching before this reply arrives. Once m_bConnected is set the reply no
// longer matters, and even a timeout or a nonzero reply word is just logged.
void CNFCUploadTask::OnSendNFCNotify(const LiteTransfer::MsgCSBody&, bool bTimeout,
                                     const LiteTransfer::MsgSCBody& reply) {
    const bool ok = !bTimeout && reply.dwReplyWord == 0;
    if (ok && !m_bConnected) {
        LogTask(kTag, VXLOG_INFO, __LINE__, "OnSendNFCNotify Wait Connect %d", kWaitConnectMs);
        SetTimer(kWaitConnectMs, kTimerWaitConnect, 1);
    } else if (ok) {
        LogTask(kTag, VXLOG_INFO, __LINE__, "OnSendNFCNotify Succeeded But Task Already Conneted");
    } else if (!m_bConnected) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "OnSendNFCNotify Failed Completed");
        Complete(TaskStatus_SendDataFail_NFC_35, false);
    } else {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "OnSendNFCNotify Failed But Task Already Conneted");
    }
}

// Moves the start time from construction to first contact, so the wait for the peer is not
// counted. A first request from byte 4096 records uStartPos as 4096.
void CNFCUploadTask::MarkConnected(uint64_t startPos) {
    LogTask(kTag, VXLOG_INFO, __LINE__, "Get Task Connected");
    ReportRecord().uStartPos = startPos;
    ReportRecord().uStartTime = NowMs();
    m_bConnected = true;
    if (Owner()) Owner()->OnTaskStartNFC(this, m_endpoint);
}

// Restarts the expiry on every sign of activity from the server. The lifetime is capped, not cut
// down by the cast: 5000000000 ms becomes 4294967295, where a plain cast would give 705032704.
void CNFCUploadTask::ArmOfferExpiry() {
    KillTimer(kTimerOfferExpiry);
    SetTimer(static_cast<uint32_t>(std::min<uint64_t>(CLTHttpServer::OfferLifetimeMs(), UINT32_MAX)),
             kTimerOfferExpiry, 1);
}

void CNFCUploadTask::FOnRequest(uint64_t sessionId, uint64_t rangeStart, uint64_t) {
    // The server is shared between tasks, so callbacks for other ids are ignored.
    if (sessionId != TaskId() || IsCompleted()) return;
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Send OnRequest");
    ArmOfferExpiry();
    KillTimer(kTimerWaitConnect);
    KillTimer(kTimerWaitReconnect);
    // An earlier failed transfer makes this a reconnect. If that failure came before any
    // connection, MarkConnected is left to the next FOnProgress.
    if (m_dwLastError != 0) {
        LogTask(kTag, VXLOG_INFO, __LINE__, "Get Task Reconnected");
    } else if (!m_bConnected) {
        MarkConnected(rangeStart);
    } else {
        LogTask(kTag, VXLOG_INFO, __LINE__, "Get Task OnRequest Reentry");
    }
}

void CNFCUploadTask::FOnProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t, uint64_t) {
    if (Owner()) Owner()->LockFtnSend();
    if (sessionId != TaskId() || IsCompleted()) return;
    ArmOfferExpiry();
    LogTask(kTag, VXLOG_DETAIL, __LINE__, "NFC_Send OnProgress [%" PRIu64 "/%" PRIu64 "]", done, total);
    // Progress can be the first sign of a connection. That call sets the start position from done
    // and is not reported as progress.
    if (!m_bConnected) {
        MarkConnected(done);
        return;
    }
    KillTimer(kTimerWaitReconnect);
    if (Owner()) {
        // A task built as already connected does not pass through MarkConnected, so this call is
        // how its owner learns of the start.
        Owner()->OnTaskStartNFC(this, m_endpoint);
        Owner()->OnTaskProgress(this, done, total);
    }
}

void CNFCUploadTask::FOnCompleted(uint64_t sessionId, uint32_t errorCode) {
    if (sessionId != TaskId() || IsCompleted()) return;
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Send OnCompleted nErrorCode[%u]", errorCode);
    ArmOfferExpiry();
    TaskReportRecord& report = ReportRecord();
    report.uEndTime = NowMs();
    report.nFailCode = 0;
    report.nUserCode = 0;
    if (errorCode == 0) {
        Complete(TaskStatus_Suc_2, true);
        return;
    }
    // An error does not end the task yet. The peer gets kWaitReconnectMs to return, and a request
    // or progress in that time stops the timer; otherwise OnTimer picks the final status from this
    // code.
    m_dwLastError = errorCode;
    SetTimer(kWaitReconnectMs, kTimerWaitReconnect, 1);
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Send OnCompleted Wait Reconnect %d", kWaitReconnectMs);
}

void CNFCUploadTask::OnTimer(uint32_t id) {
    if (IsCompleted()) return;
    if (id == kTimerWaitConnect) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Send Wait Connect Timeout, Cancel NFC");
        if (!m_bConnected) {
            Complete(TaskStatus_NFC_NotConnect_26, false);
        } else {
            Complete(TaskStatus_NetBroken_41, true);
        }
    } else if (id == kTimerOfferExpiry) {
        // The server has withdrawn the offer: no device can fetch it any more.
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Send the offer expired unfetched, Complete NFC");
        Complete(TaskStatus_NFC_NotConnect_26, false);
    } else if (id == kTimerWaitReconnect) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Send Wait Reconnect Timeout, Complete NFC");
        if (!m_bConnected) {
            // A peer that never connected gives status 26. After a connection, error 5 or 6 gives
            // 15, and another code such as 7 gives 41.
            Complete(TaskStatus_NFC_NotConnect_26, false);
        } else if (m_dwLastError == 5 || m_dwLastError == 6) {
            Complete(TaskStatus_AccessError_Send_15, true);
        } else {
            Complete(TaskStatus_NetBroken_41, true);
        }
    }
}

void CNFCUploadTask::Cancel(uint32_t status) {
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Send Cancel[%d]", static_cast<int>(status));
    if (status == TaskStatus_Suc_2) ReportRecord().bFileExist = 1;
    // Only the source task tells the peer, so cancelling a source and its thumbnail together does
    // not send the message twice. It must come before Complete, which may destroy this object.
    if (IsSource() && OperateCallback() &&
        (status == TaskStatus_Cancel_32 || status == TaskStatus_CancelAccount_8 ||
         status == TaskStatus_CancelRemote_11)) {
        LiteTransfer::NotifySession(*OperateCallback(), 3, nullptr, Session(), Session()->bSend != 0,
                                    Session()->header);
    }
    if (m_pDriver) m_pDriver->Stop();
    Complete(status, true);
}

// The first call decides the status, and later ones return at once. Timers, offer and file are
// released before the owner is told, because no member may be touched after OnTaskComplete.
void CNFCUploadTask::Complete(uint32_t status, bool bNotify) {
    if (IsCompleted()) return;
    KillTimer(-1);
    if (m_bOffered) {
        m_pServer->RemoveFile(TaskId());
        m_bOffered = false;
    }
    if (m_pReader) m_pReader->DetachFile();
    if (Owner()) {
        Owner()->OnTaskComplete(this, status, bNotify);  // may release the last reference
    } else {
        SetCompleted();
    }
}
