/*
 * Serves each connection in a straight line: count it, hold it for the delay, connect to the
 * upstream port, then copy bytes both ways in a poll loop. The counters and the stop flag are
 * shared by the connection threads and the callers, under one mutex. The destructor sets the flag
 * and wakes the waiting connections before it stops the threads.
 */
#include "sim/delayed_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/connection_threads.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;

// Reads what `from` has into `buf`; 0 or less once it closed or failed.
ssize_t Take(int from, char (&buf)[16384]) { return ::recv(from, buf, sizeof buf, 0); }

// A send may take part of the bytes, so this loops until all n are gone. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the process.
bool Give(int to, const char* buf, ssize_t n) {
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t w = ::send(to, buf + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0) return false;
        sent += w;
    }
    return true;
}

}  // namespace

DelayedRelay::DelayedRelay(uint16_t upstreamPort, std::chrono::milliseconds delay)
    : m_wUpstreamPort(upstreamPort),
      m_delay(delay),
      m_threads(std::make_unique<ConnectionThreads>([this](tcp::socket& socket) { Serve(&socket); })) {}

DelayedRelay::~DelayedRelay() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_threads->Stop();
}

uint16_t DelayedRelay::Port() const { return m_threads->Port(); }

int DelayedRelay::Connections() {
    std::lock_guard lock(m_mutex);
    return m_nConnections;
}

int DelayedRelay::Relayed() {
    std::lock_guard lock(m_mutex);
    return m_nRelayed;
}

uint64_t DelayedRelay::BytesToClients() {
    std::lock_guard lock(m_mutex);
    return m_u64ToClients;
}

void DelayedRelay::Serve(void* raw) {
    tcp::socket& client = *static_cast<tcp::socket*>(raw);
    {
        std::unique_lock lock(m_mutex);
        ++m_nConnections;
        // Gives up the mutex while it waits. True means the relay is stopping; false means the
        // full delay passed.
        if (m_wake.wait_for(lock, m_delay, [this] { return m_bStopping; })) return;
    }
    tcp::socket server(client.get_executor());
    boost::system::error_code ec;
    server.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), m_wUpstreamPort), ec);
    if (ec) return;
    {
        std::lock_guard lock(m_mutex);
        ++m_nRelayed;
    }
    pollfd fds[2] = {{client.native_handle(), POLLIN, 0}, {server.native_handle(), POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) break;
        // Any event counts, not just POLLIN: after a hang-up or error the read returns 0 or less
        // and ends the loop.
        if (fds[0].revents) {
            const ssize_t n = Take(fds[0].fd, buf);
            if (n <= 0 || !Give(fds[1].fd, buf, n)) break;
        }
        if (fds[1].revents) {
            const ssize_t n = Take(fds[1].fd, buf);
            if (n <= 0) break;
            {
                // Counted before the client can see them.
                std::lock_guard lock(m_mutex);
                m_u64ToClients += static_cast<uint64_t>(n);
            }
            if (!Give(fds[0].fd, buf, n)) break;
        }
    }
    // The client's side is the connection thread's; the server's ends here.
    ::shutdown(server.native_handle(), SHUT_RDWR);
}

}  // namespace sim
