// The link between the stand-in host program and the back-end server process: the host carries
// each device-net request to the back end over its own TCP connection and gets the answer back.
// Frames (big-endian; every length counts the bytes after its own field):
//   request: u32 length | u16 command length | service command | u32 sequence word | body
//   answer:  u32 length | u8 answered (1, or 0 for "no answer") | body
// One request is in flight per connection at a time; frames above the maximum frame size are refused.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/backend.h"

namespace sim {

// The default of the setting "sim.max_frame_bytes"; the host's end refuses larger answers too.
inline constexpr uint32_t kMaxHostLinkFrame = 1u << 20;

// The bodies of the two frames (after their length). A request that does not parse gives nothing;
// an answer gives nothing when it does not parse, else whether it carries a body, and the body.
std::optional<SimRequest> DecodeHostLinkRequest(const CBIBuffer& frame);
std::optional<std::optional<CBIBuffer>> DecodeHostLinkAnswer(const CBIBuffer& frame);

// Serves a back end to host connections on one thread (the one that calls Run), with the limits of
// the settings "sim.max_sessions" (256), "sim.idle_timeout_ms" (60000) and "sim.max_frame_bytes".
class HostLinkServer {
public:
    // How the server misbehaves once it has answered its first request (a host's login is its
    // first): it reads every later request and answers none, or it sends half of every later
    // answer's frame and holds the connection.
    enum class Fault { kNone, kSilent, kCutAnswer };

    // Binds at once; port 0 lets the system choose (see Port()). Throws on a failed bind.
    HostLinkServer(IBackend& backend, const std::string& address, uint16_t port);
    ~HostLinkServer();
    HostLinkServer(const HostLinkServer&) = delete;
    HostLinkServer& operator=(const HostLinkServer&) = delete;

    uint16_t Port() const;
    // Before Run.
    void SetFault(Fault fault);
    // Accepts and serves until Stop.
    void Run();
    // Thread-safe; Run returns soon after.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The host's end: a back end reached over the link. Handle runs one round trip, one at a time, within
// a deadline (the setting "sim.host_link_wait_ms", 5000, unless the caller gives one) that counts the
// wait for another caller's round trip too; a broken or absent connection, or no whole answer by the
// deadline, answers nothing (the host then times the request out), and the next request connects
// again. Close may be called from any thread: it wakes a Handle blocked on a silent back end, which
// then answers nothing, and ends the link for good. Thread-safe.
class RemoteBackend : public IBackend {
public:
    RemoteBackend(std::string address, uint16_t port);
    ~RemoteBackend() override;

    bool Connect();
    std::optional<CBIBuffer> Handle(const SimRequest& request) override;
    std::optional<CBIBuffer> Handle(const SimRequest& request,
                                    std::chrono::steady_clock::time_point deadline);
    void Close();

private:
    // With the link taken.
    bool ConnectLocked();
    std::optional<CBIBuffer> RoundTrip(const SimRequest& request,
                                       std::chrono::steady_clock::time_point deadline);

    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace sim
