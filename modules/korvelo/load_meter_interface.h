// The load meter of the run-time module libKorvelo.so, made with the host's
// Util::Com::CreateObjectFromDllFile("Korvelo.dll", kLoadMeterClsid, ILoadMeter::kIid). The module
// also exports "QueueLoadFigure"(u32) for tests: queued figures are answered, in order, before the
// machine is measured again. Any thread.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace korvelo {

inline constexpr GUID kLoadMeterClsid = com::MakeGuid("{014044C6-E5CA-45E9-8935-F9B1EC50099B}");
inline constexpr uint32_t kFullLoad = 10000;

struct ILoadMeter : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{69671097-D1FD-4240-974B-EEDF809A95B9}");
    // The share of CPU time spent busy since the last call (or since the meter was made), 0 to
    // kFullLoad, written into `word`; the word is left as it was, with a failure, when the machine
    // cannot be read or no time has passed.
    virtual HRESULT ReportLoad(uint32_t* word) = 0;
};

using QueueLoadFigureFn = void (*)(uint32_t figure);

}  // namespace korvelo
