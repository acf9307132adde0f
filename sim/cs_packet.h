// The back end's view of CS packets: reads the client's request packets and writes reply packets,
// from the wire layout (big-endian; start byte 0x02, a 32-byte request head or a 20-byte reply
// head, the body, end byte 0x03). Written apart from the client's codec on purpose, so a mistake
// made on both sides cannot pass unseen.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/base/buffer.h"

namespace sim {

struct CsRequestPacket {
    uint16_t wCmd = 0;
    uint16_t wSeq = 0;
    uint64_t ddwDin = 0;
    uint32_t dwAppType = 0;
    uint32_t dwProductId = 0;
    CBIBuffer bufBody;
};

// Nullopt (with a log line) for anything but one well-formed request packet.
std::optional<CsRequestPacket> ParseCsRequest(const CBIBuffer& frame);
// Empty (with a log line) when the body does not fit the 16-bit length.
CBIBuffer BuildCsReply(uint16_t wCmd, uint16_t wSeq, uint64_t din, const CBIBuffer& body);

}  // namespace sim
