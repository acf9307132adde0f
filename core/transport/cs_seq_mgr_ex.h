// Send sequence numbers plus a ring of the last 100 received sequence words, so a reply or push
// that arrives twice is recognised. The send numbers are the process's, not the manager's: every
// processor goes on where the one before it left off, so a request of an ended session never shares
// a sequence word with one of the next, and a late answer of the first cannot pass for the second's.
// The ring is the manager's own, used only on "Main".
#pragma once

#include <array>
#include <cstdint>

class CBICSSeqMgrEx {
public:
    // The process's next number for `cmd`: 1, 2, ... and after 0xFFFF 1 again. Any thread.
    static uint16_t GetNextSendSeq(uint16_t cmd);
    // True when `seqWord` is among the last 100 recorded; otherwise records it and answers false.
    bool IsRecved(uint32_t seqWord);

private:
    std::array<uint32_t, 100> m_ring{};
    std::array<bool, 100> m_used{};  // 0 is a valid word, so a slot's use is kept apart
    uint32_t m_dwWriteIndex = 0;
};
