// A loopback HTTP server for web pages of our own, the peer of the web control's tests: the bridge
// test page ("/page.html", which calls native methods through bridge addresses and keeps what it
// is called with in `window.got`), a plain page ("/plain"), a missing page ("/missing", 404) and
// a page that frames another address ("/frame.html?src=<percent-encoded URL>"). Two servers are
// two origins. One thread of its own; each connection carries one request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sim {

class TestPageServer {
public:
    TestPageServer();  // listens on 127.0.0.1, on a port the system picks
    ~TestPageServer();
    TestPageServer(const TestPageServer&) = delete;
    TestPageServer& operator=(const TestPageServer&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>", as the browser writes the origin.
    std::string Origin() const;
    // Requests served so far (any path).
    uint32_t Requests() const { return m_nRequests; }

private:
    void Serve();
    void Answer(int connection);

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_nRequests{0};
    std::thread m_thread;
};

}  // namespace sim
