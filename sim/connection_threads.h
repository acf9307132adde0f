// The listening side of the loopback HTTP peers: a TCP port on 127.0.0.1 (of the system's
// choosing) whose every connection is served by a call of the owner's on a thread of its own. Stop
// (or destruction) closes the port and shuts every connection down, then joins their threads; an
// owner whose calls wait on its own state wakes them first. Thread-safe.
#pragma once

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio/ip/tcp.hpp>
// clang-format on
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

class ConnectionThreads {
public:
    using Serve = std::function<void(boost::asio::ip::tcp::socket& socket)>;

    explicit ConnectionThreads(Serve serve);
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    uint16_t Port() const { return m_wPort; }
    void Stop();

private:
    void Accept();

    const Serve m_serve;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_wPort = 0;
    std::mutex m_mutex;
    bool m_bStopping = false;
    std::list<std::shared_ptr<boost::asio::ip::tcp::socket>> m_sockets;
    std::list<std::thread> m_connections;
    std::thread m_acceptThread;
};

}  // namespace sim
