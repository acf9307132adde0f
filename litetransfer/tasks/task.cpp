#include "litetransfer/tasks/task.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "platform/base/log.h"

namespace {
constexpr const char* kTag = "litetransfer.Task";
}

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

void CTask::OnHashComplete(CVXTaskBase*, bool, uint32_t) {}

void CTask::Report(uint32_t status) {
    if (m_report.uEndTime == 0 || m_report.uEndTime <= m_report.uStartTime) m_report.uEndTime = NowMs();
    m_report.uDuration = m_report.uEndTime - m_report.uStartTime;
    if (!IsSource() || m_report.uSessionID == 0) return;
    m_report.uFileSize = m_pSession->uSrcSize;
    const vx::strutf8 name = GetFileName();
    const size_t dot = name.rfind('.');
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

void CTask::LogTask(const char* tag, int level, int line, const char* format, ...) const {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vxsyslog(level, tag, line, "uSessionID[%" PRIu64 "], uTaskID[%" PRIu64 "], bThumb[%d] %s",
             Session()->uSessionID, TaskId(), IsThumb() ? 1 : 0, text);
}
