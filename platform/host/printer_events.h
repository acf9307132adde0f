// The printer event interface {FEAA2CAC}: the host tells the printer discovery that a command came
// from a phone (slot 3) or from the PC (slot 5); the discovery fires slot 4 with the printers its
// search found. RaisePrinterCmdFromPC / RaisePrinterCmdFromMobile are the host's raises, to every
// subscriber of the source in order: after login (PC) and when a test or a scripted step asks
// (phone). Raise on the host's main loop.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/host/mv_string.h"

struct INEXPrinterEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{FEAA2CAC-0DC0-4335-9B86-5241DD36D08F}");
    virtual HRESULT OnCheckCmdFromMobile(uint64_t din) = 0;                         // 3
    virtual HRESULT OnFinshFindPrintTask(std::vector<CMVStringW> addressList) = 0;  // 4
    virtual HRESULT OnCheckCmdFromPC() = 0;                                         // 5
};

namespace host {

class HostContext;

// The number of sinks told.
size_t RaisePrinterCmdFromPC(HostContext& context);
size_t RaisePrinterCmdFromMobile(HostContext& context, uint64_t din);

}  // namespace host
