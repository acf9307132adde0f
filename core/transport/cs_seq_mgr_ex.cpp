/*
 * Numbers outgoing requests from one locked counter shared by the process, and finds repeated
 * sequence words by scanning a fixed ring.
 */
#include "core/transport/cs_seq_mgr_ex.h"

#include <cstddef>
#include <mutex>

#include "platform/base/cs_seq_mgr.h"

uint16_t CBICSSeqMgrEx::GetNextSendSeq(uint16_t cmd) {
    static std::mutex lock;
    static auto* numbers = new CBICSSeqMgr;  // lives until the process ends, like the processors' users
    std::lock_guard guard(lock);
    return numbers->GetNextSendSeq(cmd);
}

bool CBICSSeqMgrEx::IsRecved(uint32_t seqWord) {
    for (std::size_t i = 0; i < m_ring.size(); ++i) {
        if (m_used[i] && m_ring[i] == seqWord) return true;
    }
    m_ring[m_dwWriteIndex] = seqWord;
    m_used[m_dwWriteIndex] = true;
    // The index wraps from 99 to 0, so the 101st recorded word overwrites the first.
    if (++m_dwWriteIndex == m_ring.size()) m_dwWriteIndex = 0;
    return false;
}
