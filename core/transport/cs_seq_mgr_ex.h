// Send sequence numbers plus a ring of the last 100 received sequence words, so a reply or push
// that arrives twice is recognised. Used only on "Main".
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/cs_seq_mgr.h"

class CBICSSeqMgrEx : public CBICSSeqMgr {
public:
    // True when `seqWord` is among the last 100 recorded; otherwise records it and answers false.
    bool IsRecved(uint32_t seqWord);
    // Forgets every received word (used when the send numbers restart).
    void ClearRecved();

private:
    std::array<uint32_t, 100> m_ring{};
    std::array<bool, 100> m_used{};  // 0 is a valid word, so a slot's use is kept apart
    uint32_t m_dwWriteIndex = 0;
};
