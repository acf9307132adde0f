#include "sim/sso_link.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "platform/base/cipher.h"
#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;

constexpr const char* kTag = "sim.sso_link";
constexpr uint32_t kFrameMagic = 2000;
constexpr uint8_t kIdMarker = 0x15;
constexpr size_t kReqHeadFixed = 4 + 4 + 4 + 16;

// A cursor over received bytes that refuses to run past their end.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Int(size_t width, uint64_t& out) {
        if (m_n - m_pos < width) return false;
        out = ReadBE(m_p + m_pos, width);
        m_pos += width;
        return true;
    }
    bool Bytes(size_t len, CBIBuffer& out) {
        if (m_n - m_pos < len) return false;
        out.Assign(m_p + m_pos, len);
        m_pos += len;
        return true;
    }
    // A field whose `width`-byte length counts itself.
    bool Field(size_t width, CBIBuffer& out) {
        uint64_t len = 0;
        return Int(width, len) && len >= width && Bytes(len - width, out);
    }
    bool Skip(size_t len) {
        if (m_n - m_pos < len) return false;
        m_pos += len;
        return true;
    }
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_n - m_pos; }
    const uint8_t* Here() const { return m_p + m_pos; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

void PutField(CBIBuffer& out, const CBIBuffer& bytes) {
    PutBE(out, bytes.GetSize() + 4, 4);
    out.Append(bytes);
}

}  // namespace

std::optional<SsoRequest> ParseSsoRequest(const CBIBuffer& frame, const CBIBuffer& initialKey,
                                          const std::function<std::optional<CBIBuffer>(const CBIBuffer&)>& keyFor) {
    Reader outer(frame.GetBuffer(), frame.GetSize());
    uint64_t len = 0, magic = 0, keyType = 0, marker = 0;
    SsoRequest out;
    CBIBuffer id;
    if (!outer.Int(4, len) || len != frame.GetSize() || !outer.Int(4, magic) || magic != kFrameMagic ||
        !outer.Int(1, keyType) || !outer.Field(4, out.bufTicket) || !outer.Int(1, marker) || marker != kIdMarker ||
        !outer.Field(4, id)) {
        return std::nullopt;
    }
    out.cKeyType = static_cast<uint8_t>(keyType);
    out.strTinyId.assign(reinterpret_cast<const char*>(id.GetBuffer()), id.GetSize());
    std::optional<CBIBuffer> key;
    if (keyType == 2) key = initialKey;
    if (keyType == 1) key = keyFor(out.bufTicket);
    if (!key) return std::nullopt;
    CBIBuffer sealed, plain;
    outer.Bytes(outer.Left(), sealed);
    if (!ek_symmetry_decrypt2(sealed, &*key, plain)) return std::nullopt;

    Reader inner(plain.GetBuffer(), plain.GetSize());
    uint64_t headLen = 0, seqWord = 0;
    CBIBuffer extra, cmd, cookie, clientId, ksid, version, body;
    if (!inner.Int(4, headLen) || !inner.Int(4, seqWord) || !inner.Skip(4 + 16) || !inner.Field(4, extra) ||
        !inner.Field(4, cmd) || !inner.Field(4, cookie) || !inner.Field(4, clientId) || !inner.Field(4, ksid) ||
        !inner.Field(2, version) || inner.Pos() != headLen || headLen < kReqHeadFixed ||
        !inner.Field(4, body) || inner.Left() != 0) {
        return std::nullopt;
    }
    out.request.strServiceCmd.assign(reinterpret_cast<const char*>(cmd.GetBuffer()), cmd.GetSize());
    out.request.dwSeqWord = static_cast<uint32_t>(seqWord);
    out.request.bufBody = std::move(body);
    return out;
}

CBIBuffer BuildSsoReply(uint8_t keyType, const CBIBuffer& key, uint32_t seqWord, const std::string& serviceCmd,
                        const CBIBuffer& body) {
    CBIBuffer plain;
    const CBIBuffer cmd{std::string_view(serviceCmd)};
    PutBE(plain, 16 + 4 + (cmd.GetSize() + 4) + 4, 4);  // dwRspHeadLen
    PutBE(plain, seqWord, 4);
    PutBE(plain, 0, 4);
    PutField(plain, {});
    PutField(plain, cmd);
    PutField(plain, {});
    PutBE(plain, 0, 4);  // not compressed
    PutField(plain, body);
    CBIBuffer sealed;
    ek_symmetry_encrypt2(plain, &key, sealed);
    CBIBuffer frame;
    PutBE(frame, 4 + 4 + 1 + 1 + 4 + sealed.GetSize(), 4);
    PutBE(frame, kFrameMagic, 4);
    frame.Append(keyType);
    frame.Append(static_cast<uint8_t>(0));
    PutField(frame, {});
    frame.Append(sealed);
    return frame;
}

struct SsoLinkServer::Impl {
    IBackend& backend;
    CBIBuffer initialKey;
    TicketKeys ticketKeys;
    boost::asio::io_context io;
    tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::list<std::thread> sessions;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> connections{0};
    std::atomic<uint32_t> malformed{0};

    Impl(IBackend& b, const std::string& address, uint16_t port, CBIBuffer key, TicketKeys keys)
        : backend(b),
          initialKey(std::move(key)),
          ticketKeys(std::move(keys)),
          acceptor(io, tcp::endpoint(boost::asio::ip::make_address(address), port)) {}

    bool ReadFrame(tcp::socket& socket, CBIBuffer& frame) {
        uint8_t head[4];
        boost::system::error_code error;
        boost::asio::read(socket, boost::asio::buffer(head), error);
        if (error) return false;
        const auto len = static_cast<uint32_t>(ReadBE(head, 4));
        if (len < 4 || len > kMaxSsoFrame) {
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "frame length %u refused; closing", len);
            return false;
        }
        CBIBuffer rest;
        rest.Resize(len - 4);
        boost::asio::read(socket, boost::asio::buffer(rest.GetBuffer(), rest.GetSize()), error);
        if (error) return false;
        frame.Assign(head, 4);
        frame.Append(rest);
        return true;
    }

    void Serve(const std::shared_ptr<tcp::socket>& socket) {
        CBIBuffer frame;
        while (ReadFrame(*socket, frame)) {
            std::optional<CBIBuffer> key;
            auto parsed = ParseSsoRequest(frame, initialKey, [&](const CBIBuffer& ticket) {
                key = ticketKeys ? ticketKeys(ticket) : std::nullopt;
                return key;
            });
            if (!parsed) {
                ++malformed;
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "unreadable SSO frame of %zu bytes; closing",
                         frame.GetSize());
                break;
            }
            std::optional<CBIBuffer> answer = backend.Handle(parsed->request);
            if (!answer) continue;
            const CBIBuffer& replyKey = parsed->cKeyType == 1 ? *key : initialKey;
            const CBIBuffer reply = BuildSsoReply(parsed->cKeyType, replyKey, parsed->request.dwSeqWord,
                                                  parsed->request.strServiceCmd, *answer);
            boost::system::error_code error;
            boost::asio::write(*socket, boost::asio::buffer(reply.GetBuffer(), reply.GetSize()), error);
            if (error) break;
        }
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
};

SsoLinkServer::SsoLinkServer(IBackend& backend, const std::string& address, uint16_t port, CBIBuffer initialKey,
                             TicketKeys ticketKeys)
    : m_pImpl(std::make_unique<Impl>(backend, address, port, std::move(initialKey), std::move(ticketKeys))) {}

SsoLinkServer::~SsoLinkServer() {
    Stop();
    std::list<std::thread> sessions;
    {
        std::lock_guard lock(m_pImpl->mutex);
        sessions.swap(m_pImpl->sessions);
    }
    for (auto& t : sessions) t.join();
}

uint16_t SsoLinkServer::Port() const { return m_pImpl->acceptor.local_endpoint().port(); }

void SsoLinkServer::Run() {
    Impl& impl = *m_pImpl;
    while (!impl.stopped) {
        auto socket = std::make_shared<tcp::socket>(impl.io);
        boost::system::error_code error;
        impl.acceptor.accept(*socket, error);
        if (error || impl.stopped) break;
        ++impl.connections;
        std::lock_guard lock(impl.mutex);
        impl.sockets.push_back(socket);
        impl.sessions.emplace_back([&impl, socket] { impl.Serve(socket); });
    }
}

void SsoLinkServer::Stop() {
    Impl& impl = *m_pImpl;
    if (impl.stopped.exchange(true)) return;
    // A shutdown (unlike a close) wakes an accept blocked on another thread.
    ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    DropConnections();
}

void SsoLinkServer::DropConnections() {
    boost::system::error_code ignored;
    std::lock_guard lock(m_pImpl->mutex);
    for (auto& s : m_pImpl->sockets) s->shutdown(tcp::socket::shutdown_both, ignored);
    m_pImpl->sockets.clear();
}

uint32_t SsoLinkServer::GetConnectionCount() const { return m_pImpl->connections; }

uint32_t SsoLinkServer::GetMalformedCount() const { return m_pImpl->malformed; }

}  // namespace sim
