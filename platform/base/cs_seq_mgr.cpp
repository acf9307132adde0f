/*
 * Hands out each command's next number from a map of the last one given.
 */
#include "platform/base/cs_seq_mgr.h"

CBICSSeqMgr::~CBICSSeqMgr() = default;

uint16_t CBICSSeqMgr::GetNextSendSeq(uint16_t cmd) {
    // A new command starts at 0, so its first number is 1.
    uint16_t& last = m_mapLastSeq[cmd];
    last = last == 0xFFFF ? 1 : static_cast<uint16_t>(last + 1);
    return last;
}

void CBICSSeqMgr::Reset() { m_mapLastSeq.clear(); }
