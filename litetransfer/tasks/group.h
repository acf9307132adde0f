// A group of sessions sent or received together. Runs on "LTMainThread".
#pragma once

#include <cstdint>
#include <map>

#include "litetransfer/tasks/session.h"

class CGroup : public CRefCountSafeInit0 {
public:
    CGroup(uint32_t groupId, uint32_t groupSize, uint8_t bSend)
        : m_bSend(bSend), m_dwGroupSize(groupSize), m_dwGroupID(groupId) {}

    void AddSession(CSession* session) { m_mapSessions[session->uSessionID] = CRefPtr<CSession>(session); }
    const std::map<uint64_t, CRefPtr<CSession>>& Sessions() const { return m_mapSessions; }

    // The peer header of the lowest session id when the group holds more than one session; else zeros.
    LiteTransfer::PeerHeader GetFirstPeer() const;
    // The highest batch id of the group's sessions; 0 for an empty group.
    uint32_t GetMaxBatchID() const;

    uint8_t m_bSend;
    uint8_t m_bStarted = 0;
    uint32_t m_dwState = 0;
    uint32_t m_dwCancelBatch = 0;
    uint32_t m_dwGroupSize;
    uint32_t m_dwGroupID;

private:
    std::map<uint64_t, CRefPtr<CSession>> m_mapSessions;
};
