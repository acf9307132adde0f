// Deadlines of the small-file transfers' blocking sockets, timed by the injectable clock: a
// transfer's thread arms one before its connect and before each request, and when one falls due
// (on "Main") the socket is shut down, which ends the blocked call with a failure. A server that
// accepts and never answers therefore holds a transfer for one time-out at most. Arm and Disarm may
// be called on any thread; once Disarm has returned the socket is never touched again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/base/timer.h"

class CMiniFileSocketWatch : public CVXTimer {
public:
    // The built-in time-out of "smallfile.socket_timeout_ms".
    static constexpr int64_t kDefaultTimeoutMs = 30000;

    CMiniFileSocketWatch();

    // Starts (id 0) or restarts (the id it gave) the deadline of `sock`, one time-out from now;
    // returns the deadline's id, a new one each time.
    uint32_t Arm(uint32_t id, int sock);
    void Disarm(uint32_t id);

    void OnTimer(uint32_t id) override;

private:
    std::mutex m_mutex;
    std::map<uint32_t, int> m_mapSockets;  // armed ids
    uint32_t m_dwLastId = 0;
};

// Created on first use (after "Main" exists), never destroyed.
CMiniFileSocketWatch* GetMiniFileSocketWatch();
