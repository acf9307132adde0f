// The records that cross the lite transfer's application interfaces: the session record (addressed
// with the notify's `PeerHeader`) and the LAN endpoint of a received file. Plain values, copied freely.
#pragma once

#include <cstdint>

#include "litetransfer/msg_body.h"
#include "platform/base/buffer.h"

namespace LiteTransfer {

// Where a LAN sender offers a file: the token key and notify part of its notify, address and port.
struct LanEndpoint {
    vx::stream bufTokenKey;
    vx::stream bufNotifyPart;
    uint32_t dwIP = 0;
    uint16_t wPort = 0;
};

enum : uint32_t { kFileTypeMemory = 16 };

struct Session {
    uint64_t uSessionID = 0;  // 0 asks the transfer manager for a new id
    uint8_t bSend = 0;
    PeerHeader header;
    uint32_t dwGroupID = 0;  // 0: no group
    uint32_t dwGroupSize = 0;
    uint32_t dwGroupIndex = 0;
    uint32_t dwFileType = 0;   // 1, 2, 3, kFileTypeMemory, or 0
    uint32_t ChannelType = 0;  // bits: 1 LAN, 2 file server; 0 both
    vx::strutf8 strSrcPath;
    vx::strutf8 strThumbPath;
    vx::stream bufMemory;  // the data of a kFileTypeMemory session
    uint64_t uSrcSize = 0;
    uint64_t uThumbSize = 0;
    vx::stream bufSrcMD5;  // 10 MB MD5s
    vx::stream bufThumbMD5;
    vx::stream bufSrcSHA;
    vx::stream bufThumbSHA;
    vx::stream bufThumbSHA3;  // three-part SHA-1s, thumbnail first
    vx::stream bufSrcSHA3;
    uint32_t emTaskStatus = 0;  // the last status; 0 while the session runs
    vx::strutf8 strServiceName;
    vx::stream bufServiceData;
    uint32_t emFileFrom = 0;  // not 0 for an offline file
    vx::stream bufOfflineFileKey;
};

}  // namespace LiteTransfer
