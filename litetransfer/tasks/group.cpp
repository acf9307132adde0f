/*
 * Derives a group's peer and batch id from its session map, whose key order makes begin() the
 * lowest id.
 */
#include "litetransfer/tasks/group.h"

#include <algorithm>

LiteTransfer::PeerHeader CGroup::GetFirstPeer() const {
    if (m_mapSessions.size() <= 1) return {};
    return m_mapSessions.begin()->second->header;
}

uint32_t CGroup::GetMaxBatchID() const {
    uint32_t batch = 0;
    for (const auto& [id, session] : m_mapSessions) batch = std::max(batch, session->uBatchID);
    return batch;
}
