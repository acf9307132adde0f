// The link between the stand-in host program and the back-end server process: the host carries
// each device-net request to the back end over its own TCP connection and gets the answer back.
// Frames (big-endian; every length counts the bytes after its own field):
//   request: u32 length | u16 command length | service command | u32 sequence word | body
//   answer:  u32 length | u8 answered (1, or 0 for "no answer") | body
// One request is in flight per connection at a time; frames above 16 MiB are refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/backend.h"

namespace sim {

inline constexpr uint32_t kMaxHostLinkFrame = 16u << 20;

// Serves a back end to host connections, each on a thread of its own.
class HostLinkServer {
public:
    // Binds at once; port 0 lets the system choose (see Port()). Throws on a failed bind.
    HostLinkServer(IBackend& backend, const std::string& address, uint16_t port);
    ~HostLinkServer();
    HostLinkServer(const HostLinkServer&) = delete;
    HostLinkServer& operator=(const HostLinkServer&) = delete;

    uint16_t Port() const;
    // Accepts and serves until Stop.
    void Run();
    // Thread-safe; Run returns soon after.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The host's end: a back end reached over the link. Handle runs one round trip; a broken or absent
// connection answers nothing (the host then times the request out).
class RemoteBackend : public IBackend {
public:
    RemoteBackend(std::string address, uint16_t port);
    ~RemoteBackend() override;

    bool Connect();
    std::optional<CBIBuffer> Handle(const SimRequest& request) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace sim
