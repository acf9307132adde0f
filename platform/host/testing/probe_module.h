// The class of the module-loading tests' run-time module (libProbe.so). Any thread.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

inline constexpr GUID kProbeClassId = com::MakeGuid("{5B0E4A1C-2F63-4D8E-9A71-3C6B8D2E4F10}");

struct IProbeObject : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5B0E4A1C-2F63-4D8E-9A71-3C6B8D2E4F11}");
};
