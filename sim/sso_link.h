// The back end's second port: the core's own TCP connection, carrying SSO request frames (each a
// 4-byte big-endian length that counts the whole frame). The server reads each frame from the wire
// layout by hand, deciphers it (key type 2: the initial key; key type 1: the key that the login
// gave with the frame's ticket), runs the request through the back end and answers with an SSO
// reply frame under the same sequence word, enciphered the same way. Served by the framed sessions
// of one io_context (tcp_server.h): a frame that cannot be read, or one above 16 MiB, ends its
// connection alone. Run serves on the calling thread; the other members are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/buffer.h"
#include "sim/backend.h"

namespace sim {

inline constexpr uint32_t kMaxSsoFrame = 16u << 20;

// What the server read from one request frame.
struct SsoRequest {
    uint8_t cKeyType = 0;
    CBIBuffer bufTicket;
    std::string strTinyId;
    SimRequest request;
};

// Reads a request frame without its length field. Nullopt for anything but one well-formed frame
// that `keyFor` (or the initial key) deciphers.
std::optional<SsoRequest> ParseSsoRequest(
    const CBIBuffer& frame, const CBIBuffer& initialKey,
    const std::function<std::optional<CBIBuffer>(const CBIBuffer&)>& keyFor);
// A reply frame around `body` without its length field, enciphered with `key` (key type as given).
CBIBuffer BuildSsoReply(uint8_t keyType, const CBIBuffer& key, uint32_t seqWord,
                        const std::string& serviceCmd, const CBIBuffer& body);

class SsoLinkServer {
public:
    // Gives the key of a ticket, or nothing for a ticket it does not know.
    using TicketKeys = std::function<std::optional<CBIBuffer>(const CBIBuffer& ticket)>;

    // Binds at once; port 0 lets the system choose. Throws on a failed bind.
    SsoLinkServer(IBackend& backend, const std::string& address, uint16_t port, CBIBuffer initialKey,
                  TicketKeys ticketKeys);
    ~SsoLinkServer();
    SsoLinkServer(const SsoLinkServer&) = delete;
    SsoLinkServer& operator=(const SsoLinkServer&) = delete;

    uint16_t Port() const;
    // Accepts and serves until Stop.
    void Run();
    void Stop();
    // Ends every open connection (the clients see the connection lost); the server goes on accepting.
    void DropConnections();
    // The next reply goes out only up to the middle of its frame, and its connection ends there.
    void CutNextReply();
    uint32_t GetConnectionCount() const;
    // Frames that could not be read.
    uint32_t GetMalformedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace sim
