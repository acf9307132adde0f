// One print job as the printer task manager keeps it and hands it to the device message service,
// which reads the first fields for the job's file message and writes the identity of the message it
// made (the send pair for a send message, the print pair for data type 2), and the manager's
// interface, which the host and the file bubble reach by its id. The status text is never read or
// stored. Plain value and calls on the host's main thread.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_string.h"

namespace devicewnd {

struct PrintTask {
    uint64_t u64SessionID = 0;  // the cookie of the task's upload; its decimal text is the print job id
    CMVStringW strFilePath;
    CMVStringW strFileName;
    uint64_t u64FileSize = 0;
    int32_t nProgress = 0;
    uint32_t uFileType = 0;  // 1 uploads under business id 2251, any other value under 2154
    uint32_t uPrintCopies = 1;
    uint32_t uDuplexMode = 1;
    uint32_t mediaSize = 1;
    uint32_t mediaType = 1;
    uint32_t scaling = 1;
    uint32_t orientation = 1;
    uint32_t color = 1;
    uint32_t quality = 1;
    int32_t nTaskStatus = -1;
    CMVStringW strStatusText;
    uint32_t dwSendTime = 0;
    uint32_t dwSendRand = 0;
    uint32_t dwPrintTime = 0;
    uint32_t dwPrintRand = 0;
};

}  // namespace devicewnd

// Every operation answers S_OK; one that cannot run changes nothing.
struct INEXPrinterTaskMgr : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{46B5DA33-454E-4704-AB04-9F31850BA7F2}");
    // Uploads the task's file and follows the job; writes the status, the cookie and the send
    // message's identity into `task`.
    virtual HRESULT AddPrintTask(uint64_t din, devicewnd::PrintTask* task) = 0;  // 3
    // Uploads again the failed or stalled task that the send message with `sessionId` shows.
    virtual HRESULT ResendPrintTask(uint64_t din, uint64_t sessionId) = 0;  // 4
    // Makes the device's manager, which loads its stored tasks.
    virtual HRESULT InitForDin(uint64_t din) = 0;  // 5
};
