/*
 * Accepts connections on one io_context and keeps the admitted ones in m_sessions until they end.
 * Accept arms one asynchronous accept, and its completion arms the next, directly or after the
 * back-off timer. The handlers capture this beside a weak_ptr to m_pAlive and check it before
 * touching the server. Nothing locks m_sessions, so its users must stay on the io_context's
 * thread.
 */
#include "sim/tcp_server.h"

#include <cstring>

#include "platform/base/log.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;
constexpr const char* kTag = "sim.tcp_server";

}  // namespace

TcpServer::TcpServer(boost::asio::io_context& io, const std::string& address, uint16_t port,
                     const ServerLimits& limits, FramedSession::FrameHandler onFrame)
    : m_acceptor(io, tcp::endpoint(boost::asio::ip::make_address(address), port)),
      m_backoff(io),
      m_limits(limits),
      m_onFrame(std::move(onFrame)),
      m_wPort(m_acceptor.local_endpoint().port()),
      m_pAlive(std::make_shared<TcpServer*>(this)) {}

TcpServer::~TcpServer() {
    // Dropped first, so that session-end handlers set off by the closes below, and completions
    // that run after the destructor, see it expired and leave the members alone.
    m_pAlive.reset();
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_backoff.cancel();
    const auto sessions = m_sessions;
    for (const auto& session : sessions) session->Close(VXLOG_DETAIL, "the server stops");
}

void TcpServer::Start() { Accept(); }

void TcpServer::CloseSessions() {
    // Loops over a copy, since a session that ends inside Close would erase itself from m_sessions
    // and invalidate the iterator.
    const auto sessions = m_sessions;
    for (const auto& session : sessions) session->Close(VXLOG_INFO, "the server drops its connections");
}

void TcpServer::Accept() {
    std::weak_ptr<TcpServer*> alive = m_pAlive;
    m_acceptor.async_accept([this, alive](const boost::system::error_code& error, tcp::socket socket) {
        if (alive.expired()) return;
        if (error) {
            if (error == boost::asio::error::operation_aborted) return;
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "accept failed: %s; retrying in %u ms",
                     error.message().c_str(), m_limits.dwAcceptBackoffMs);
            m_backoff.expires_after(std::chrono::milliseconds(m_limits.dwAcceptBackoffMs));
            m_backoff.async_wait([this, alive](const boost::system::error_code& waited) {
                // A cancelled wait brings an error; the alive check covers a timer that had
                // already fired when the server went away.
                if (!waited && !alive.expired()) Accept();
            });
            return;
        }
        if (m_sessions.size() >= m_limits.maxSessions) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "%zu sessions already; a new connection is closed",
                     m_sessions.size());
            boost::system::error_code ignored;
            socket.close(ignored);
        } else {
            auto session = std::make_shared<FramedSession>(std::move(socket), m_limits.frame, m_onFrame,
                                                           [this, alive](FramedSession& ended) {
                                                               if (alive.expired()) return;
                                                               m_sessions.erase(ended.shared_from_this());
                                                           });
            // Inserted before Start, so a session that ends at once is there to be erased.
            m_sessions.insert(session);
            ++m_dwAccepted;
            session->Start();
        }
        Accept();
    });
}

}  // namespace sim
