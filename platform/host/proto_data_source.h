// The host's protocol-data event `SysProtoDataEvent` {B588E3EA}: packets the host's own connection
// receives for the plug-in (0x211/0x0D relayed CS pushes, 0x210/0x90 device pushes), each with a head
// and a body bag. The host raises it on its main loop to every subscriber of the source.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/host/mv_data.h"

struct SysProtoDataEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{B588E3EA-CC7C-4488-9897-8D8B409E933C}");
    virtual HRESULT OnSysProtoDataCome(uint16_t wType, uint32_t dwSubType, IMVData* head,
                                       IMVData* body) = 0;  // 3
};

namespace host {

class HostContext;

// Posts the event to the main loop, where every sink the context's source gives is called in order.
// The bags are the subscribers' to read only. False without the main loop.
bool RaiseSysProtoData(HostContext* context, uint16_t wType, uint32_t dwSubType, IMVData* head,
                       IMVData* body);

}  // namespace host
