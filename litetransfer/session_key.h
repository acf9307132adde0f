// How the transfer manager and the progress feedback name a session or a group: by its id and its
// peer, the other end of the transfer. A peer names only its own sessions and groups, so a message
// from one peer never reaches another peer's. Pure values; any thread.
#pragma once

#include <compare>
#include <cstdint>

#include "litetransfer/lite_transfer_types.h"

namespace LiteTransfer {

// The 64-bit id of the other end: the receiver of a session this side sends, the sender of one it
// receives.
inline uint64_t PeerOf(const Session& s) { return s.bSend ? s.header.u64DstId : s.header.u64SrcId; }

// Ordered by id first, so a walk in key order is a walk in id order.
struct SessionKey {
    uint64_t uSessionID = 0;
    uint64_t uPeer = 0;
    auto operator<=>(const SessionKey&) const = default;
};

struct GroupKey {
    uint32_t dwGroupID = 0;
    uint64_t uPeer = 0;
    auto operator<=>(const GroupKey&) const = default;
};

inline SessionKey KeyOf(const Session& s) { return {s.uSessionID, PeerOf(s)}; }
inline GroupKey GroupKeyOf(const Session& s) { return {s.dwGroupID, PeerOf(s)}; }

}  // namespace LiteTransfer
