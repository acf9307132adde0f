/*
 * Holds what the transfer tasks share: their id and report record, access to the part they carry,
 * and the checks before and after a download. One task carries either the source file or its
 * thumbnail, and the getters pick the matching session fields by IsSource, so the other methods
 * work for both. ReceiveRefusal decides whether a download may begin, and MoveDownloadIntoPlace
 * checks and renames the finished temporary file. Report completes the record that the constructor
 * began and passes it to the application.
 */
#include "litetransfer/tasks/task.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "litetransfer/transfer_file.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"

namespace {
constexpr const char* kTag = "litetransfer.Task";
}

// `session` is read at once and must not be null, while a null `op` is allowed and merely keeps
// Report from passing the record on.
CTask::CTask(CTaskMgr* owner, CSession* session, uint8_t key, CLiteOperateCallback* op)
    : m_pOwner(owner),
      m_pSession(session),
      m_uTaskId(MakeQueueTaskId(session->uSessionID, key)),
      m_uKey(key),
      m_pOperate(op) {
    m_report.uSessionID = session->uSessionID;
    m_report.uChannelType = key & 15;
    m_report.uSrcInstId = session->header.dwSrcInstId;
    m_report.uDstInstId = session->header.dwDstInstId;
    m_report.bSend = session->bSend;
    m_report.bRetry = session->m_bRetry;
}

// Does nothing, so a task that starts no hashing need not override it.
void CTask::OnHashComplete(CVXTaskBase*, bool, uint32_t) {}

void CTask::Report(uint32_t status) {
    // An end time later than the start is kept; one that is unset or not after the start is
    // replaced by the current time, as the unsigned subtraction below would wrap if the end lay
    // before the start.
    if (m_report.uEndTime == 0 || m_report.uEndTime <= m_report.uStartTime) m_report.uEndTime = NowMs();
    m_report.uDuration = m_report.uEndTime - m_report.uStartTime;
    // A thumbnail's task gets its times filled in but sends no report.
    if (!IsSource() || m_report.uSessionID == 0) return;
    m_report.uFileSize = m_pSession->uSrcSize;
    const vx::strutf8 name = GetFileName();
    const size_t dot = name.rfind('.');
    // Takes what follows the last dot, so "a.tar.gz" gives "gz"; a name without a dot leaves the
    // suffix as it was.
    if (dot != vx::strutf8::npos) m_report.sSuffix = name.substr(dot + 1);
    m_report.emResult = status;
    vxsyslog(
        VXLOG_ERROR, kTag, __LINE__,
        "Reporting uSessionID[%" PRIu64
        "], uChannelType[%d], uSrcInstId[%u], uDstInstId[%u], uNotifyTime[%" PRIu64
        "], bSend[%d], uFileSize[%" PRIu64 "], bFileExist[%d], uStartPos[%" PRIu64 "], uDuration[%" PRIu64
        "], sSuffix[%s], emResult[%s], nFailCode[%d], nUserCode[%d], dwClientIP[%u], dwServerIP[%u], "
        "wServerPort[%d]",
        m_report.uSessionID, m_report.uChannelType, m_report.uSrcInstId, m_report.uDstInstId,
        m_report.uNotifyTime, m_report.bSend, m_report.uFileSize, m_report.bFileExist, m_report.uStartPos,
        m_report.uDuration, m_report.sSuffix.c_str(), TaskStatusText(status), m_report.nFailCode,
        m_report.nUserCode, m_report.dwClientIP, m_report.dwServerIP, m_report.wServerPort);
    if (m_pOperate) m_pOperate->OnTaskReport(m_report);
}

const vx::strutf8& CTask::GetFilePath() const {
    return IsSource() ? m_pSession->strSrcPath : m_pSession->strThumbPath;
}

vx::strutf8 CTask::GetFileName() const {
    const vx::strutf8& path = GetFilePath();
    // Accepts both separators; a path without one is itself the name, and a path ending in one
    // gives an empty name.
    const size_t slash = path.find_last_of("\\/");
    return slash == vx::strutf8::npos ? path : path.substr(slash + 1);
}

const vx::stream& CTask::GetMD5() const {
    return IsSource() ? m_pSession->bufSrcMD5 : m_pSession->bufThumbMD5;
}
const vx::stream& CTask::GetSHA() const {
    return IsSource() ? m_pSession->bufSrcSHA : m_pSession->bufThumbSHA;
}
const vx::stream& CTask::GetSHA3() const {
    return IsSource() ? m_pSession->bufSrcSHA3 : m_pSession->bufThumbSHA3;
}
uint64_t CTask::GetFileSize() const { return IsSource() ? m_pSession->uSrcSize : m_pSession->uThumbSize; }

// Returns 0 when the download may go ahead, otherwise the status to end with. A download into
// memory is measured against a configurable cap and returns before the path and disk space are
// looked at, as it needs neither.
uint32_t CTask::ReceiveRefusal() const {
    const uint64_t size = GetFileSize();
    if (IsMemorySource()) {
        const int64_t cap = vx::Settings::Instance().GetInt("litetransfer.memory_download_max_bytes",
                                                            kDefaultMemoryDownloadMaxBytes);
        // The sign is tested before the cast, since a negative cap would turn into a huge unsigned
        // number and let everything through; as it stands, a negative cap refuses even an empty
        // part.
        if (cap >= 0 && size <= static_cast<uint64_t>(cap)) return 0;
        LogTask(kTag, VXLOG_ERROR, __LINE__, "a memory download of %" PRIu64 " bytes is over the cap %" PRId64,
                size, cap);
        return TaskStatus_SizeTooBig_20;
    }
    if (GetFilePath().empty()) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "no local path for the part: its name was refused");
        return TaskStatus_AccessError_Recv_16;
    }
    return LiteTransfer::CheckFreeSpace(GetFilePath(), size) ? 0 : TaskStatus_NoSpace_Local_17;
}

uint32_t CTask::MoveDownloadIntoPlace(const vx::strutf8& tempPath) {
    // The 10 MB MD5 covers only the head of a big file, so a short file would pass it: the length
    // is checked too. Both checks look at the temporary file, so a failure never touches a file
    // that is already at the final path.
    const uint64_t sid = Session()->uSessionID;
    // Stays 0 if the size cannot be read, so the log line then shows 0 bytes received.
    uint64_t size = 0;
    if (!LiteTransfer::GetFileSize(tempPath, size) || size != GetFileSize()) {
        LogTask(kTag, VXLOG_ERROR, __LINE__, "received %" PRIu64 " bytes of %" PRIu64 ", removing", size,
                GetFileSize());
        vxio_remove(tempPath.c_str());
        return TaskStatus_MD5CheckFail_47;
    }
    if (!LiteTransfer::CheckFileMD5(sid, TaskId(), tempPath, GetMD5())) return TaskStatus_MD5CheckFail_47;
    // Comes last, so the final path receives a file only after its length and MD5 have matched.
    if (!LiteTransfer::RenameWithRetry(sid, TaskId(), tempPath, GetFilePath())) return TaskStatus_RenameFail_46;
    return TaskStatus_Suc_2;
}

// An empty path or a file already gone is no error, so it can be called again after the file was
// moved or removed.
void CTask::DropTempFile(const vx::strutf8& tempPath) {
    if (!tempPath.empty() && LiteTransfer::FileExists(tempPath)) vxio_remove(tempPath.c_str());
}

void CTask::LogTask(const char* tag, int level, int line, const char* format, ...) const {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Cuts a message longer than 1023 characters and still ends it with a null. The result is then
    // logged as a %s argument, so a percent sign in a file name is not read as a format.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vxsyslog(level, tag, line, "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[%d] %s",
             Session()->uSessionID, TaskId(), IsThumb() ? 1 : 0, text);
}
