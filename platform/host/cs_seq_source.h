// The host's CS sequence source (class {5764FD51}): the next 16-bit CS sequence of a command, from
// one process-wide counter per command, so every source object the host creates continues the same
// count. Thread-safe.
#pragma once

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/com/host_object.h"

struct ICSSeqSource : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{5764FD51-EBA3-46DC-8DF7-44FC91C4AA7E}");
    virtual HRESULT GetNextSeq(uint16_t command, uint16_t* seq) = 0;  // 3
};

namespace host {

inline constexpr GUID kCSSeqSourceClsid = com::MakeGuid("{5764FD51-EBA3-46DC-8DF7-44FC91C4AA7E}");

// A new source object with no reference yet.
ICSSeqSource* NewCSSeqSource();

}  // namespace host
