/*
 * Keeps two things for a session: the read handles that hold a sent file open, and the progress
 * figure shown to the user. SetNotifyStart opens and closes the handles, and the destructor closes
 * whatever is still open. SmoothProgress and ResetProgress share the last shown value and the
 * largest total seen.
 */
#include "litetransfer/tasks/session.h"

#include <algorithm>

#include "platform/base/log.h"

namespace {
constexpr const char* kTag = "litetransfer.Session";
}

CSession::~CSession() { CloseHandles(); }

void CSession::SetNotifyStart(bool start) {
    m_bNotifyStart = start ? 1 : 0;
    if (!bSend) return;
    if (!start) {
        CloseHandles();
        return;
    }
    if (strSrcPath.empty()) return;
    // An open handle is kept, so a repeated start does not disturb a reader using it; one that
    // failed to open is null and is tried again.
    if (!hFileHandleFTN) {
        hFileHandleFTN = std::fopen(strSrcPath.c_str(), "rb");
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetNotifyStart, hFileHandleFTN[%p], Lock file, path[%s].",
                 static_cast<void*>(hFileHandleFTN), strSrcPath.c_str());
    }
    if (!hFileHandleNFC) {
        hFileHandleNFC = std::fopen(strSrcPath.c_str(), "rb");
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetNotifyStart, hFileHandleNFC[%p], Lock file, path[%s].",
                 static_cast<void*>(hFileHandleNFC), strSrcPath.c_str());
    }
}

void CSession::CloseHandles() {
    if (hFileHandleFTN) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetNotifyStart, Unlock file, hFileHandleFTN[%p].",
                 static_cast<void*>(hFileHandleFTN));
        std::fclose(hFileHandleFTN);
        hFileHandleFTN = nullptr;
    }
    if (hFileHandleNFC) {
        vxsyslog(VXLOG_INFO, kTag, __LINE__, "SetNotifyStart, Unlock file, hFileHandleNFC[%p].",
                 static_cast<void*>(hFileHandleNFC));
        std::fclose(hFileHandleNFC);
        hFileHandleNFC = nullptr;
    }
}

uint64_t CSession::SmoothProgress(uint64_t done, uint64_t total) {
    m_uMaxTotal = std::max(m_uMaxTotal, total);
    if (done >= m_uShownProgress) {
        m_uShownProgress = done;
        return done;
    }
    // A report below the shown value still moves it a little: with 900 shown of 1000 the step is
    // 0.5, raised to 1, giving 901; with a total of 4000000 it is 2000, cut to 5.
    const double step = std::min(std::max(static_cast<double>(m_uMaxTotal) * 0.05 / 100, 1.0), 5.0);
    m_uShownProgress = std::min(m_uShownProgress + static_cast<uint64_t>(step), m_uMaxTotal);
    return m_uShownProgress;
}

void CSession::ResetProgress() {
    m_uShownProgress = 0;
    m_uMaxTotal = 1;
}
