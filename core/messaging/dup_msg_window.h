// The duplicate-message window of the message centre: remembers the pushes seen in the last 180
// seconds in a hash table (a check costs the same with 100 keys or 100k) and numbers outgoing
// messages per peer. Each key is also listed in the bucket of the second it arrived, one bucket per
// second on the tick count, so expiry erases only the keys of the seconds that left the window.
// Used on "Main" only; no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

class CDupMsgWindow {
public:
    static constexpr uint32_t kBuckets = 180;

    CDupMsgWindow();

    // The next 16-bit sequence number for the peer, never 0; the first one is random.
    uint32_t NextSeq(uint64_t peer, uint32_t kind);
    // True when the key was seen within the window (the entry is not refreshed); otherwise records
    // it and answers false. `repeats` (may be null) receives how often the key has now come again
    // within the window, 0 for a new key: a flood of one message can be logged once.
    bool IsRepeatedMsg(uint64_t sender, uint32_t random, uint16_t sequence, uint32_t extra,
                       uint32_t* repeats = nullptr);

private:
    using Key = std::tuple<uint64_t, uint32_t, uint16_t, uint32_t>;
    // The keys come from the wire and differ in a few low bits, so every bit must reach the bucket
    // index; std::hash of an integer is the integer itself.
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept;
    };

    // Only sending reads it, one entry per peer: it stays small and off the check's path.
    std::map<std::pair<uint64_t, uint16_t>, uint16_t> m_mapSeq;
    struct Seen {
        uint32_t dwTick;     // first seen
        uint32_t dwRepeats;  // seen again since
    };
    std::unordered_map<Key, Seen, KeyHash> m_mapSeen;
    std::array<std::vector<Key>, kBuckets> m_arrBuckets;
    uint32_t dwBaseTick = 0;  // the tick count bucket dwHead stands for
    uint32_t dwHead = 0;      // the oldest bucket
};
