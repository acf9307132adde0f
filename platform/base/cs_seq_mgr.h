// Per-command send sequence numbers of CS requests. Not thread-safe: each owner uses its own
// manager on its own task.
#pragma once

#include <cstdint>
#include <unordered_map>

class CBICSSeqMgr {
public:
    virtual ~CBICSSeqMgr();

    // 1, 2, ... per command; after 0xFFFF comes 1 again, since 0 marks "no sequence".
    uint16_t GetNextSendSeq(uint16_t cmd);
    // Every command starts again at 1.
    void Reset();

private:
    std::unordered_map<uint16_t, uint16_t> m_mapLastSeq;
};
