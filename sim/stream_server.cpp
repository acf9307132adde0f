/*
 * Plays scripted HTTP answers to stream clients. ConnectionThreads hands a socket to Serve, which
 * reads the request head, copies the script for its path and acts it out. The copy means that
 * SetScript affects later requests, not one already being served. m_lock guards the scripts,
 * counters and logs shared by the connection threads and the test, and is not held while a socket
 * is read or written.
 */
#include "sim/stream_server.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "sim/connection_threads.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    default: return "Status";
    }
}

// Reads three bytes, most significant first: 01 02 03 gives 0x010203. The casts to uint8_t keep a
// byte above 0x7F from being sign-extended. The caller must make sure that at + 2 is inside the
// string.
uint32_t Be24(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 | static_cast<uint8_t>(s[at + 2]);
}

}  // namespace

StreamServer::StreamServer()
    : m_threads(std::make_unique<ConnectionThreads>([this](tcp::socket& socket) { Serve(&socket); })) {}

// Stopped while the members still exist, because Serve uses the lock, scripts and logs from the
// connection threads.
StreamServer::~StreamServer() { m_threads->Stop(); }

void StreamServer::SetScript(const std::string& path, StreamScript script) {
    std::lock_guard lock(m_lock);
    m_scripts[path] = std::move(script);
}

uint16_t StreamServer::Port() const { return m_threads->Port(); }
std::string StreamServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

int StreamServer::Connections() {
    std::lock_guard lock(m_lock);
    return m_connections;
}

std::vector<std::string> StreamServer::Requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<std::pair<uint64_t, uint32_t>> StreamServer::SendLog() {
    std::lock_guard lock(m_lock);
    return m_sendLog;
}

uint64_t StreamServer::BodyBytesSent() {
    std::lock_guard lock(m_lock);
    return m_bodyBytes;
}

void StreamServer::Serve(void* raw) {
    tcp::socket& socket = *static_cast<tcp::socket*>(raw);
    boost::system::error_code ec;
    boost::asio::streambuf in;
    {
        std::lock_guard lock(m_lock);
        m_connections += 1;
    }
    boost::asio::read_until(socket, in, "\r\n\r\n", ec);
    if (ec) return;
    const std::string head(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    // For "GET /live HTTP/1.1" the spaces are at 3 and 9, so the path is the 5 characters from 4.
    // A query string stays part of the path, so the script's key needs it too.
    const std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    StreamScript script;
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(head);
        const auto it = m_scripts.find(path);
        if (it == m_scripts.end()) {
            script.status = 404;
            script.body = "no such stream";
        } else {
            script = it->second;
        }
    }
    if (script.closeWithoutAnswer) {
        // Shut down, not closed: the socket stays the connection threads' until they stop.
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
    }
    if (script.silent) {
        char byte;
        socket.read_some(boost::asio::buffer(&byte, 1), ec);  // until the server stops
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(script.status) + " " + Reason(script.status) + "\r\n";
    if (!script.location.empty()) answer += "Location: " + script.location + "\r\n";
    if (script.announceLength) answer += "Content-Length: " + std::to_string(script.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(answer), ec);
    if (ec) return;
    // Content-Length above counts the full body, so a cut one falls short of it: 100 bytes with
    // cutAfter 40 announce 100 and send 40.
    const std::string body = script.body.substr(0, script.cutAfter);
    const auto send = [&](size_t from, size_t length) {
        boost::asio::write(socket, boost::asio::buffer(body.data() + from, length), ec);
        std::lock_guard lock(m_lock);
        if (!ec) m_bodyBytes += length;
        return !ec;
    };
    if (!script.paced) {
        send(0, body.size());
    } else {
        const auto start = std::chrono::steady_clock::now();
        // The 9-byte FLV header and the 4-byte size field after it go out at once, ahead of the
        // first tag.
        size_t pos = std::min<size_t>(13, body.size());
        if (!send(0, pos)) return;
        bool first = true;
        uint32_t firstTs = 0;
        while (pos + 11 <= body.size()) {
            const uint32_t ts = Be24(body, pos + 4) | static_cast<uint32_t>(static_cast<uint8_t>(body[pos + 7])) << 24;
            if (first) firstTs = ts;
            first = false;
            // 11 header bytes, the data and the 4-byte size that follows: 20 data bytes make 35.
            // The min keeps a tag cut off by cutAfter inside the body.
            const size_t length = std::min(body.size() - pos, size_t{11} + Be24(body, pos + 1) + 4);
            uint64_t due = ts - firstTs;
            // From the stall point on, tags are late by the same amount, so the stream pauses once
            // and then keeps its pace: with stallAtMs 1000 and stallMs 500, tags at 960, 1000 and
            // 1040 are due at 960, 1500 and 1540.
            if (script.stallMs != 0 && ts - firstTs >= script.stallAtMs) {
                due += script.stallMs;
            }
            // Waiting for a time counted from start, not for a gap between tags, keeps write
            // delays from adding up.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(due));
            if (!send(pos, length)) return;
            {
                std::lock_guard lock(m_lock);
                m_sendLog.emplace_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                    ts);
            }
            pos += length;
        }
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace sim
