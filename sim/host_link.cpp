#include "sim/host_link.h"

#include <sys/socket.h>

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on
#include <list>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/pack.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;
constexpr const char* kTag = "sim.host_link";

// Reads one length-prefixed frame; false on a closed connection or a frame over the limit.
bool ReadFrame(tcp::socket& socket, CBIBuffer& frame) {
    uint8_t head[4];
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::buffer(head), error);
    if (error) return false;
    const uint32_t len =
        (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    if (len > kMaxHostLinkFrame) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "frame of %u bytes refused", len);
        return false;
    }
    frame.Resize(len);
    boost::asio::read(socket, boost::asio::buffer(frame.GetBuffer(), len), error);
    return !error;
}

bool WriteFrame(tcp::socket& socket, const CBIBuffer& payload) {
    CBIPack pack(1);
    pack.PutU32(static_cast<uint32_t>(payload.GetSize()));
    pack.PutBuf(payload);
    boost::system::error_code error;
    boost::asio::write(socket, boost::asio::buffer(pack.GetBuffer().GetBuffer(), pack.GetSize()), error);
    return !error;
}

std::optional<SimRequest> DecodeRequest(const CBIBuffer& frame) {
    CBIPack reader(frame.GetBuffer(), frame.GetSize(), 1);
    uint16_t cmdLen = 0;
    CBIBuffer cmd;
    SimRequest request;
    if (!reader.GetU16(cmdLen) || !reader.GetBuf(cmdLen, cmd) || !reader.GetU32(request.dwSeqWord) ||
        !reader.GetBuf(reader.Remaining(), request.bufBody)) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "malformed request frame of %zu bytes", frame.GetSize());
        return std::nullopt;
    }
    request.strServiceCmd.assign(cmd.View());
    return request;
}

}  // namespace

struct HostLinkServer::Impl {
    IBackend& backend;
    boost::asio::io_context io;
    tcp::acceptor acceptor;
    std::mutex mutex;
    std::list<std::thread> sessions;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::atomic<bool> stopped{false};

    Impl(IBackend& b, const std::string& address, uint16_t port)
        : backend(b), acceptor(io, tcp::endpoint(boost::asio::ip::make_address(address), port)) {}

    void Serve(const std::shared_ptr<tcp::socket>& socket) {
        CBIBuffer frame;
        while (ReadFrame(*socket, frame)) {
            std::optional<SimRequest> request = DecodeRequest(frame);
            if (!request) break;
            std::optional<CBIBuffer> answer = backend.Handle(*request);
            CBIBuffer reply;
            reply.Append(static_cast<uint8_t>(answer ? 1 : 0));
            if (answer) reply.Append(*answer);
            if (!WriteFrame(*socket, reply)) break;
        }
    }
};

HostLinkServer::HostLinkServer(IBackend& backend, const std::string& address, uint16_t port)
    : m_pImpl(std::make_unique<Impl>(backend, address, port)) {}

HostLinkServer::~HostLinkServer() {
    Stop();
    for (auto& t : m_pImpl->sessions) t.join();
}

uint16_t HostLinkServer::Port() const { return m_pImpl->acceptor.local_endpoint().port(); }

void HostLinkServer::Run() {
    Impl& impl = *m_pImpl;
    while (!impl.stopped) {
        auto socket = std::make_shared<tcp::socket>(impl.io);
        boost::system::error_code error;
        impl.acceptor.accept(*socket, error);
        if (error || impl.stopped) break;
        std::lock_guard lock(impl.mutex);
        impl.sockets.push_back(socket);
        impl.sessions.emplace_back([&impl, socket] { impl.Serve(socket); });
    }
}

void HostLinkServer::Stop() {
    Impl& impl = *m_pImpl;
    if (impl.stopped.exchange(true)) return;
    // A shutdown (unlike a close) wakes an accept blocked on another thread.
    ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    std::lock_guard lock(impl.mutex);
    for (auto& s : impl.sockets) s->shutdown(tcp::socket::shutdown_both, ignored);
}

struct RemoteBackend::Impl {
    std::string address;
    uint16_t port;
    boost::asio::io_context io;
    tcp::socket socket{io};
    std::mutex mutex;
    bool connected = false;
};

RemoteBackend::RemoteBackend(std::string address, uint16_t port) : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->address = std::move(address);
    m_pImpl->port = port;
}

RemoteBackend::~RemoteBackend() = default;

bool RemoteBackend::Connect() {
    std::lock_guard lock(m_pImpl->mutex);
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address(m_pImpl->address, error);
    if (!error) m_pImpl->socket.connect(tcp::endpoint(ip, m_pImpl->port), error);
    m_pImpl->connected = !error;
    if (error) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot reach the back end at %s:%u: %s",
                 m_pImpl->address.c_str(), m_pImpl->port, error.message().c_str());
    }
    return m_pImpl->connected;
}

std::optional<CBIBuffer> RemoteBackend::Handle(const SimRequest& request) {
    std::lock_guard lock(m_pImpl->mutex);
    if (!m_pImpl->connected || request.strServiceCmd.size() > 0xFFFF) return std::nullopt;
    CBIPack pack(1);
    pack.PutU16(static_cast<uint16_t>(request.strServiceCmd.size()));
    pack.PutBuf(request.strServiceCmd.data(), request.strServiceCmd.size());
    pack.PutU32(request.dwSeqWord);
    pack.PutBuf(request.bufBody);
    CBIBuffer answer;
    if (!WriteFrame(m_pImpl->socket, pack.GetBuffer()) || !ReadFrame(m_pImpl->socket, answer) ||
        answer.IsEmpty()) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "the link to the back end broke");
        m_pImpl->connected = false;
        return std::nullopt;
    }
    if (answer[0] != 1) return std::nullopt;
    return CBIBuffer(answer.GetBuffer() + 1, answer.GetSize() - 1);
}

}  // namespace sim
