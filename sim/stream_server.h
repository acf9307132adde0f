// A loopback HTTP stream server for the pull tests: each path answers by the script set for it —
// a status with its body, a redirect, an FLV body replayed at its time stamps' pace (with a
// scripted stall), a body cut short, a connection closed without an answer, or silence until the
// server stops. Bodies without an announced length end by closing, as a live stream's does. It
// logs when each paced tag went out. Thread-safe; each connection is served on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class ConnectionThreads;

struct StreamScript {
    int status = 200;
    std::string location;  // sent as Location when set
    std::string body;
    bool announceLength = true;
    // The body is FLV sent tag by tag: each tag when the real time since the first byte reaches
    // its time stamp (counted from the first tag's), and, once that passes `stallAtMs`, `stallMs`
    // later.
    bool paced = false;
    uint32_t stallAtMs = 0;
    uint32_t stallMs = 0;
    size_t cutAfter = std::string::npos;  // the connection closes after this many body bytes
    bool closeWithoutAnswer = false;
    bool silent = false;  // reads the request and then says nothing

    static StreamScript Answer(int status, std::string body = {}) {
        StreamScript s;
        s.status = status;
        s.body = std::move(body);
        return s;
    }
    static StreamScript Redirect(std::string location) {
        StreamScript s = Answer(302);
        s.location = std::move(location);
        return s;
    }
    // A body that ends by closing, with no announced length.
    static StreamScript Live(std::string body) {
        StreamScript s = Answer(200, std::move(body));
        s.announceLength = false;
        return s;
    }
    static StreamScript Paced(std::string flv, uint32_t stallAtMs = 0, uint32_t stallMs = 0) {
        StreamScript s = Live(std::move(flv));
        s.paced = true;
        s.stallAtMs = stallAtMs;
        s.stallMs = stallMs;
        return s;
    }
    static StreamScript Cut(std::string body, size_t after) {
        StreamScript s = Answer(200, std::move(body));
        s.cutAfter = after;
        return s;
    }
    static StreamScript NoAnswer() {
        StreamScript s;
        s.closeWithoutAnswer = true;
        return s;
    }
    static StreamScript Silent() {
        StreamScript s;
        s.silent = true;
        return s;
    }
};

class StreamServer {
public:
    StreamServer();
    ~StreamServer();

    void SetScript(const std::string& path, StreamScript script);
    std::string Url(const std::string& path) const;
    uint16_t Port() const;
    // Connections accepted, and the request heads as they came.
    int Connections();
    std::vector<std::string> Requests();
    // Paced tags sent: {milliseconds since the body's first byte, time stamp}.
    std::vector<std::pair<uint64_t, uint32_t>> SendLog();
    uint64_t BodyBytesSent();

private:
    struct Connection;
    void Serve(void* socket);

    std::mutex m_lock;
    std::map<std::string, StreamScript> m_scripts;
    int m_connections = 0;
    std::vector<std::string> m_requests;
    std::vector<std::pair<uint64_t, uint32_t>> m_sendLog;
    uint64_t m_bodyBytes = 0;
    std::unique_ptr<ConnectionThreads> m_threads;
};

}  // namespace sim
