#include "core/messaging/dup_msg_window.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/random.h"

namespace {

// Enough for a busy window without a rehash; a burst beyond it grows the table, which keeps its size.
constexpr size_t kReservedKeys = 4096;

// The 64-bit finaliser of MurmurHash3: every input bit flips about half of the output bits.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

}  // namespace

size_t CDupMsgWindow::KeyHash::operator()(const Key& key) const noexcept {
    const auto& [sender, random, sequence, extra] = key;
    // The sequence is spread over all 64 bits so that it cannot cancel a low bit of the sender.
    const uint64_t first = Mix(sender ^ sequence * 0x9e3779b97f4a7c15ULL);
    return static_cast<size_t>(Mix(first ^ (static_cast<uint64_t>(random) << 32 | extra)));
}

CDupMsgWindow::CDupMsgWindow() { m_mapSeen.reserve(kReservedKeys); }

uint32_t CDupMsgWindow::NextSeq(uint64_t peer, uint32_t kind) {
    const auto key = std::make_pair(peer, static_cast<uint16_t>(kind));
    auto it = m_mapSeq.find(key);
    uint16_t candidate =
        it != m_mapSeq.end() ? static_cast<uint16_t>(it->second + 1) : static_cast<uint16_t>(vx::RandomU32());
    if (candidate == 0) candidate = 1;
    m_mapSeq[key] = candidate;
    return candidate;
}

bool CDupMsgWindow::IsRepeatedMsg(uint64_t sender, uint32_t random, uint16_t sequence, uint32_t extra,
                                  uint32_t* repeats) {
    const uint32_t now = GetTickCount();
    const uint32_t seconds = (now - dwBaseTick) / 1000;  // unsigned: survives the tick wrap
    if (seconds > kBuckets - 1) {
        const uint32_t slide = seconds - (kBuckets - 1);
        for (uint32_t i = 0; i < slide && i < kBuckets; ++i) {
            auto& bucket = m_arrBuckets[(dwHead + i) % kBuckets];
            for (const Key& key : bucket) m_mapSeen.erase(key);
            // Freed, not kept: a burst's capacity would otherwise stay with its bucket for good.
            std::vector<Key>().swap(bucket);
        }
        dwHead = (dwHead + slide) % kBuckets;
        dwBaseTick = now - (kBuckets - 1) * 1000;
    }
    const Key key{sender, random, sequence, extra};
    auto [it, added] = m_mapSeen.try_emplace(key, Seen{now, 0});
    if (!added) {  // a repeat keeps its first tick count
        if (it->second.dwRepeats != UINT32_MAX) ++it->second.dwRepeats;
        if (repeats) *repeats = it->second.dwRepeats;
        return true;
    }
    if (repeats) *repeats = 0;
    m_arrBuckets[(dwHead + std::min(seconds, kBuckets - 1)) % kBuckets].push_back(key);
    return false;
}
