// INEXPrinterTaskMgr: the printer task manager as the conversation reaches it, through the host's
// service lookup by this interface id. The file bubble asks it to send a failed print job again.
// Every operation answers S_OK. Host main thread only.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace devicewnd {

struct PrintTask;

struct INEXPrinterTaskMgr : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{46B5DA33-454E-4704-AB04-9F31850BA7F2}");
    virtual HRESULT AddPrintTask(uint64_t din, PrintTask* task) = 0;           // 3
    virtual HRESULT ResendPrintTask(uint64_t din, uint64_t sessionId) = 0;     // 4
    virtual HRESULT InitForDin(uint64_t din) = 0;                              // 5
};

}  // namespace devicewnd
