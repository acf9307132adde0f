// The simulated camera's media endpoint: a TCP listener on 127.0.0.1 that takes a connection whose
// first 20 bytes (16-byte token · u32 peer id, big-endian) the camera admits, then plays the
// connection's plan of media frames (sim/README.md) from 50 ms after the engine's first ask, at the
// frames' pace or as fast as the socket takes them when unpaced, each kind only once asked for;
// it records the talk frames that come the other way.
// Runs on its own thread; the public calls are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

namespace sim {

struct SimMediaFrame {
    static constexpr uint32_t kLeadInMs = 50;
    uint8_t kind = 1;
    uint8_t flags = 0;
    uint32_t dwStreamValue = 0;
    uint32_t dwMs = 0;  // also when the frame is due, from the connection's start
    std::string payload;
};

class SimCameraMedia {
public:
    // The frames for a connection that presented `token` and `peerId`; nullopt refuses it.
    using Admit = std::function<std::optional<std::vector<SimMediaFrame>>(const std::string& token, uint32_t peerId)>;

    explicit SimCameraMedia(Admit admit);
    ~SimCameraMedia();
    SimCameraMedia(const SimCameraMedia&) = delete;
    SimCameraMedia& operator=(const SimCameraMedia&) = delete;

    uint16_t Port() const { return m_wPort; }
    void SetPaced(bool paced);
    // The payloads of the talk frames received, in order.
    std::vector<std::string> TalkFrames() const;
    // Connections refused at their first bytes.
    uint32_t Refused() const;

    struct Connection;

private:
    friend struct Connection;
    void Accept();
    void OnTalk(std::string payload);
    void OnRefused();

    const Admit m_admit;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_wPort = 0;
    mutable std::mutex m_mutex;
    bool m_bPaced = true;
    std::vector<std::string> m_talk;
    uint32_t m_dwRefused = 0;
    std::vector<std::weak_ptr<Connection>> m_connections;  // on the io thread
    std::thread m_thread;
};

}  // namespace sim
