// The host's AV-session event {773ABA69}: the host tells the objects that gave it a sink when an AV
// session of the user begins and when it closes (kind, duration, state). Raised on the main loop to
// every sink the context's source gives. Any thread.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

struct IAVSessionEvent : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{773ABA69-0E00-46FF-85A4-1F4EDD63A3A2}");
    virtual HRESULT OnAVSessionBegin(uint32_t, uint32_t) = 0;                           // 3
    virtual HRESULT OnAVSessionClose(uint32_t kind, uint32_t duration, uint32_t state) = 0;  // 4
};

namespace host {

class HostContext;

// False without the main loop.
bool RaiseAVSessionBegin(HostContext* context);
bool RaiseAVSessionClose(HostContext* context, uint32_t kind, uint32_t duration, uint32_t state);

}  // namespace host
