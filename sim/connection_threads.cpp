/*
 * Accepts loopback connections on one thread and serves each on its own, until Stop wakes and
 * joins them all.
 */
#include "sim/connection_threads.h"

#include <sys/socket.h>

// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

namespace sim {

using boost::asio::ip::tcp;

ConnectionThreads::ConnectionThreads(Serve serve)
    : m_serve(std::move(serve)), m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    m_wPort = m_acceptor.local_endpoint().port();
    // Started last, when all the members it uses are ready.
    m_acceptThread = std::thread([this] { Accept(); });
}

ConnectionThreads::~ConnectionThreads() { Stop(); }

void ConnectionThreads::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStopping) return;
        m_bStopping = true;
    }
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    // Joined without the lock, which Accept needs in order to see the flag and return.
    m_acceptThread.join();
    // No connection is added any more.
    for (auto& sock : m_sockets) ::shutdown(sock->native_handle(), SHUT_RDWR);
    // Stop must not run on a connection's thread, which would then join itself.
    for (auto& thread : m_connections) thread.join();
}

void ConnectionThreads::Accept() {
    for (;;) {
        auto sock = std::make_shared<tcp::socket>(m_io);
        boost::system::error_code ec;
        m_acceptor.accept(*sock, ec);
        // Taken only after accept returns, so Stop can set the flag while accept waits.
        std::lock_guard lock(m_mutex);
        if (m_bStopping) return;
        if (ec) continue;
        // The list shares ownership, so Stop can still reach the socket.
        m_sockets.push_back(sock);
        m_connections.emplace_back([this, sock] { m_serve(*sock); });
    }
}

}  // namespace sim
