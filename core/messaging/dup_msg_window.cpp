#include "core/messaging/dup_msg_window.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/random.h"

uint32_t CDupMsgWindow::NextSeq(uint64_t peer, uint32_t kind) {
    const auto key = std::make_pair(peer, static_cast<uint16_t>(kind));
    auto it = m_mapSeq.find(key);
    uint16_t candidate =
        it != m_mapSeq.end() ? static_cast<uint16_t>(it->second + 1) : static_cast<uint16_t>(vx::RandomU32());
    if (candidate == 0) candidate = 1;
    m_mapSeq[key] = candidate;
    return candidate;
}

bool CDupMsgWindow::IsRepeatedMsg(uint64_t sender, uint32_t random, uint16_t sequence, uint32_t extra) {
    const uint32_t now = GetTickCount();
    const uint32_t seconds = (now - m_dwBaseTick) / 1000;  // unsigned: survives the tick wrap
    if (seconds > kBuckets - 1) {
        const uint32_t slide = seconds - (kBuckets - 1);
        for (uint32_t i = 0; i < slide && i < kBuckets; ++i) {
            auto& bucket = m_arrBuckets[(m_dwHead + i) % kBuckets];
            for (const Key& key : bucket) m_mapSeen.erase(key);
            // Freed, not kept: a burst's capacity would otherwise stay with its bucket for good.
            std::vector<Key>().swap(bucket);
        }
        m_dwHead = (m_dwHead + slide) % kBuckets;
        m_dwBaseTick = now - (kBuckets - 1) * 1000;
    }
    const Key key{sender, random, sequence, extra};
    if (m_mapSeen.count(key) != 0) return true;
    m_arrBuckets[(m_dwHead + std::min(seconds, kBuckets - 1)) % kBuckets].push_back(key);
    m_mapSeen.emplace(key, now);
    return false;
}
