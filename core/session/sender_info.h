// The sender record of an incoming file: who sends it and from which instance. Every field starts
// at 0 or empty (the instance record's own defaults are for outgoing heads, so they are cleared).
#pragma once

#include <cstdint>

#include "core/session/inst_info.h"

struct tag_st_sender_info {
    tag_st_sender_info() { stInstInfo.dwAppPid = 0; }

    uint64_t u64TargetId = 0;
    tag_st_inst_info stInstInfo;
};
