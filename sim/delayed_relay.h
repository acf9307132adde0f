// A loopback TCP peer that holds each connection for a while before it relays it to a real server:
// it accepts at once, says nothing for `delay` of real time (what the client sent waits), then
// connects to 127.0.0.1:`upstreamPort` and passes bytes both ways until either side closes. It
// stands for a server slow to answer the handshake. Thread-safe; each connection is served on a
// thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sim {

class ConnectionThreads;

class DelayedRelay {
public:
    DelayedRelay(uint16_t upstreamPort, std::chrono::milliseconds delay);
    ~DelayedRelay();

    uint16_t Port() const;
    // Connections accepted; those relayed to the server once their delay passed; bytes the server
    // sent the clients.
    int Connections();
    int Relayed();
    uint64_t BytesToClients();

private:
    void Serve(void* socket);

    const uint16_t m_wUpstreamPort;
    const std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStopping = false;
    int m_nConnections = 0, m_nRelayed = 0;
    uint64_t m_u64ToClients = 0;
    std::unique_ptr<ConnectionThreads> m_threads;
};

}  // namespace sim
