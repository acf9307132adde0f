// The read report: confirms to the back end the device messages pushed to a session without SSO
// framing, so that it can delete them. So far it only takes the keys (and logs them); batching,
// sending and retrying come later. Called on "Main" only.
#pragma once

#include <cstdint>

// The key of one pushed message, copied by value.
struct tagMsgKey {
    uint64_t ddwFromUin = 0;
    uint64_t ddwToUin = 0;
    uint32_t dwMsgSeq = 0;
    uint64_t ddwMsgUid = 0;
    uint32_t dwMsgType = 0;
    uint32_t dwTryCount = 0;  // confirmations already timed out; 0 for a new key
};

class CReadReport {
public:
    // Queues the key of a push that arrived.
    void AddKey(const tagMsgKey& key);
};

// Created on first use, never destroyed.
CReadReport* GetReadReport();
