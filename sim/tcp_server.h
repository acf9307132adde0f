// A TCP server on one io_context: asynchronous accept into framed sessions, at most a set number
// of sessions at a time (one more is accepted and closed at once, with a log line), and an accept
// that fails (descriptors exhausted, say) logged and retried after a short back-off, so the server
// never stops accepting for good.
// Runs on the one thread of its io_context; construct it, Start it and destroy it there, or before
// that thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "sim/framed_session.h"

namespace sim {

struct ServerLimits {
    FrameLimits frame;
    size_t maxSessions = 256;
    uint32_t dwAcceptBackoffMs = 100;
};

class TcpServer {
public:
    // Binds at once; port 0 lets the system choose (see Port()). Throws on a failed bind.
    TcpServer(boost::asio::io_context& io, const std::string& address, uint16_t port,
              const ServerLimits& limits, FramedSession::FrameHandler onFrame);
    // Closes every session.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    uint16_t Port() const { return m_wPort; }
    void Start();
    size_t SessionCount() const { return m_sessions.size(); }
    // Connections taken into sessions since the start; any thread.
    uint32_t AcceptedCount() const { return m_dwAccepted; }
    // Ends every open session; the server goes on accepting.
    void CloseSessions();

private:
    void Accept();

    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_backoff;
    const ServerLimits m_limits;
    FramedSession::FrameHandler m_onFrame;
    uint16_t m_wPort = 0;
    std::set<std::shared_ptr<FramedSession>> m_sessions;
    std::atomic<uint32_t> m_dwAccepted{0};
    // Set while the server lives; completions that outlive it see it expired.
    std::shared_ptr<TcpServer*> m_pAlive;
};

}  // namespace sim
