#include "litetransfer/tasks/nfc_download_task.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "litetransfer/tasks/group.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/log.h"
#include "platform/base/net.h"

namespace {
constexpr const char* kTag = "litetransfer.NFCDownloadTask";
}

CNFCDownloadTask::CNFCDownloadTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op,
                                   const LiteTransfer::LanEndpoint& endpoint)
    : CTask(owner, session, key, op),
      CVXTimer(0, nullptr),
      m_endpoint(endpoint),
      m_pChannel(new CLTHttpChanel(this, CLTHttpChanel::kTypeLanDownload), false) {
    ReportRecord().uStartTime = NowMs();
    ReportRecord().uNotifyTime = NowMs();
}

// The channel is held by the task alone, so it goes with it and drops what it still had to tell; a
// task still waiting for its twin when the engine goes is let go after its thread stopped.
CNFCDownloadTask::~CNFCDownloadTask() = default;

void CNFCDownloadTask::NotifyDevice(uint32_t op) {
    if (OperateCallback())
        LiteTransfer::NotifySession(*OperateCallback(), op, nullptr, Session(), Session()->bSend != 0,
                                    Session()->header);
}

void CNFCDownloadTask::Run() {
    CRefPtr<CTask> hold(this);  // completing hands the queue's reference back
    const vx::strutf8& path = GetFilePath();
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Recv Run sPath=%s", path.c_str());
    if (LiteTransfer::FileExists(path)) {
        ReportRecord().bFileExist = 1;
        LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Recv sPath Exist");
        if (Owner()) Owner()->OnTaskStartNFC(this, m_endpoint);
        Complete(TaskStatus_Suc_2, true);
        NotifyDevice(IsThumb() ? 6 : 7);
        return;
    }
    if (const uint32_t refusal = ReceiveRefusal()) {
        if (refusal == TaskStatus_NoSpace_Local_17) LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Recv NotEnough Space");
        if (Owner()) Owner()->OnTaskStartNFC(this, m_endpoint);
        Complete(refusal, true);
        if (IsSource()) NotifyDevice(2);
        return;
    }
    // The address comes from the peer: only a device on our own subnet is fetched from. The file is
    // left to the file-server twin, which the sender announces only once its upload is done: ending
    // now could end the session before the twin arrives. Parked, the task frees its slot and keeps
    // the session open until the twin ends it, the sender cancels, or the long wait runs out (then it
    // ends unnotified).
    if (!vxnet_is_lan_peer(m_endpoint.dwIP)) {
        LogTask(kTag, VXLOG_ERROR, __LINE__,
                "NFC_Recv refuses the address %s: not a LAN peer, waits for the twin",
                vxnet_iptostr(m_endpoint.dwIP).c_str());
        if (Owner()) Owner()->ParkTask(this);
        SetTimer(kWaitTwinMs, kTimerWaitTwin, 1);
        return;
    }
    vx::strutf8 url;
    if (!LiteTransfer::BuildLanUrl(m_endpoint.bufTokenKey, m_endpoint.bufNotifyPart, m_endpoint.dwIP,
                                   m_endpoint.wPort, url)) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Recv the URL cannot be made");
        Complete(TaskStatus_NFC_NotConnect_26, false);
        return;
    }
    if (OperateCallback())
        OperateCallback()->GetTempFilePath(*Session(), GetFileName(), ".NFC", IsThumb(), m_strTempPath);
    // The notify segment and the token open the file: only where it comes from reaches the log.
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Recv sUrl=http://%s:%u/zizizavi/ to sPath=%s",
            vxnet_iptostr(m_endpoint.dwIP).c_str(), m_endpoint.wPort, m_strTempPath.c_str());
    TaskReportRecord& report = ReportRecord();
    report.dwServerIP = m_endpoint.dwIP;
    report.wServerPort = m_endpoint.wPort;
    report.dwClientIP = vxnet_getlocalip(1);
    report.uStartTime = NowMs();

    m_pReader = CRefPtr<HCBlock>(new HCBlock(TaskId()));
    m_pReader->SetPath(m_strTempPath);
    if (IsMemorySource()) {
        Session()->bufMemory.Resize(GetFileSize());
        m_pReader->AttachMemory(std::move(Session()->bufMemory));
    }
    m_pChannel->PushWork(TaskId(), url, m_pReader, GetFileSize());
}

void CNFCDownloadTask::OnWorkStart(uint64_t sessionId, uint64_t a, uint64_t) {
    if (sessionId != TaskId() || IsCompleted()) return;
    LogTask(kTag, VXLOG_INFO, __LINE__, "OnWorkStart ");
    ReportRecord().uStartPos = a;
    m_bConnected = true;
    if (Owner()) Owner()->OnTaskStartNFC(this, m_endpoint);
}

void CNFCDownloadTask::OnWorkProgress(uint64_t sessionId, uint64_t done, uint64_t total, uint32_t, uint64_t) {
    if (Owner()) Owner()->LockFtnRecv();
    if (sessionId != TaskId() || IsCompleted()) return;
    LogTask(kTag, VXLOG_DETAIL, __LINE__, "NFC_Recv OnWorkProgress[%" PRIu64 "/%" PRIu64 "]", done, total);
    m_bConnected = true;
    if (Owner()) {
        Owner()->OnTaskStartNFC(this, m_endpoint);
        Owner()->OnTaskProgress(this, done, total);
    }
}

void CNFCDownloadTask::OnWorkCompleted(uint64_t sessionId, uint32_t errorCode, uint32_t statusCode,
                                       const vx::strutf8& userReturnCode) {
    if (sessionId != TaskId() || IsCompleted()) return;
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Recv OnWorkCompleted nErrorCode[%d]",
            static_cast<int>(errorCode));
    TaskReportRecord& report = ReportRecord();
    report.uEndTime = NowMs();
    if (IsMemorySource() && m_pReader) Session()->bufMemory = std::move(m_pReader->MemoryBlock());
    if (errorCode != 0) {
        DropTempFile(m_strTempPath);
        report.nFailCode = static_cast<int32_t>(statusCode);
        report.nUserCode = static_cast<int32_t>(std::strtol(userReturnCode.c_str(), nullptr, 10));
        if (!m_bConnected) {
            Complete(TaskStatus_NFC_NotConnect_26, false);
        } else {
            Complete(errorCode == 9   ? TaskStatus_Cancel_32
                     : errorCode == 4 ? TaskStatus_AccessError_Recv_16
                     : errorCode == 5 ? TaskStatus_ConnectFail_27
                                      : TaskStatus_NetBroken_41,
                     true);
        }
        return;
    }
    if (IsMemorySource()) {
        // The download sits in the session's memory; the application lends the buffer it goes to.
        const CBIBuffer& data = Session()->bufMemory;
        uint8_t* buffer = nullptr;
        const auto size = static_cast<uint32_t>(GetFileSize());
        const bool stored = OperateCallback() &&
                            OperateCallback()->AccessBufferStorage(*Session(), &buffer, size) && buffer &&
                            data.GetSize() == size;
        if (stored) std::memcpy(buffer, data.GetBuffer(), data.GetSize());
        Complete(stored ? TaskStatus_Suc_2 : TaskStatus_AccessError_Recv_16, true);
        return;
    }
    Complete(MoveDownloadIntoPlace(m_strTempPath), true);
}

void CNFCDownloadTask::Cancel(uint32_t status) {
    CRefPtr<CTask> hold(this);
    LogTask(kTag, VXLOG_INFO, __LINE__, "NFC_Recv Cancel[%d]", static_cast<int>(status));
    if (IsSource() && (status == TaskStatus_Cancel_32 || status == TaskStatus_CancelAccount_8))
        NotifyDevice(3);
    m_pChannel->CancelWork(TaskId(), CRefPtr<CRefCountSafe>(this));
    DropTempFile(m_strTempPath);
    Complete(status, true);
}

void CNFCDownloadTask::OnTimer(uint32_t id) {
    if (id != kTimerWaitTwin || IsCompleted()) return;
    LogTask(kTag, VXLOG_ERROR, __LINE__, "NFC_Recv no twin came for the refused offer");
    Complete(TaskStatus_NFC_NotConnect_26, false);
}

void CNFCDownloadTask::Complete(uint32_t status, bool bNotify) {
    if (IsCompleted()) return;
    KillTimer(-1);
    if (Owner()) {
        Owner()->OnTaskComplete(this, status, bNotify);
    } else {
        SetCompleted();
    }
}
