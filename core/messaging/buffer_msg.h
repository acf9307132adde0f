// Buffer messages: payloads too large for a CC message, carried as small files and announced by a
// CC message of sub type 0x24. So far the handler table exists; sending is not built yet and
// reports failure. Handlers are registered from any thread (the table is locked).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// Receives the payloads of one business name.
using PfnBuffMsgHandler = void (*)(uint64_t din, const std::string& business, const std::string& payload,
                                   const std::string& extra);
// The one result of a send, with the sender's two words.
using PfnBuffMsgResult = void (*)(uint64_t din, uint64_t sessionId, uint32_t dwUser1, uint64_t ddwUser2,
                                  uint32_t result);

class CBufferMsg {
public:
    // Sets the handler of the business, replacing an earlier one.
    void RegMsgHandler(const std::string& business, PfnBuffMsgHandler handler);
    PfnBuffMsgHandler GetMsgHandler(const std::string& business) const;
    // Not built yet: logs and answers false, and the callback is never called.
    bool SendBuffMsg(uint64_t din, const std::string& business, const std::string& payload,
                     const std::string& extra, uint32_t dwUser1, uint64_t ddwUser2, uint64_t* sessionId,
                     PfnBuffMsgResult callback, uint32_t dwExtFlag, uint32_t dwRouteFlags);

private:
    mutable std::mutex m_lock;
    std::map<std::string, PfnBuffMsgHandler> m_BufferHandlerMap;
};

// Created on first use (the start-up makes it) and never destroyed.
CBufferMsg* GetBufferMsg();
