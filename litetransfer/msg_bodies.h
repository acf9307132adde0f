// Stand-ins for the engine's message bodies until the schema converters join the tree: the facade
// only copies them across threads and reads the reply's message type, so the fields it needs are
// all they hold.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/buffer.h"

// One session's progress as a progress query or answer carries it.
struct ProgressItem {
    uint64_t uSessionID = 0;
    uint64_t uDone = 0;
    uint32_t uStatus = 0;
    uint64_t uFileSize = 0;
    vx::strutf8 strFileName;
    uint64_t uTime = 0;
};
using ProgressItemList = std::vector<ProgressItem>;

struct MsgCSBody {
    uint32_t uMsgType = 0;
    uint32_t uMsgSubType = 0;
};

struct MsgSCBody {
    uint32_t bTimeout = 0;
    uint32_t uMsgType = 0;
    uint32_t uMsgSubType = 0;
};
