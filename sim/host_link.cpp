#include "sim/host_link.h"

#include <poll.h>
#include <sys/socket.h>

// clang-format off
#include <utility>  // before Asio: Boost 1.74's Asio uses std::exchange without including it
#include <boost/asio.hpp>
// clang-format on
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/base/log.h"
#include "platform/base/pack.h"
#include "platform/base/settings.h"
#include "sim/frame_reader.h"
#include "sim/tcp_server.h"

namespace sim {
namespace {

using boost::asio::ip::tcp;
constexpr const char* kTag = "sim.host_link";

using Clock = std::chrono::steady_clock;

// Reads one length-prefixed frame as its bytes arrive; false on a closed connection, a frame the
// reader refuses, or no whole frame by `deadline` (`timedOut` then set).
bool ReadFrame(tcp::socket& socket, CBIBuffer& frame, Clock::time_point deadline, bool& timedOut) {
    FrameReader reader(kMaxHostLinkFrame);
    uint8_t chunk[4096];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{socket.native_handle(), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            return false;
        }
        if (ready < 0) return false;
        boost::system::error_code error;
        // One byte at a time for the length, so nothing of a following frame is taken.
        const size_t want = reader.InFrame() ? sizeof(chunk) : 1;
        size_t n = socket.read_some(boost::asio::buffer(chunk, want), error);
        if (error) return false;
        const uint8_t* data = chunk;
        const FrameReader::Result result = reader.Feed(data, n, frame);
        if (result == FrameReader::Result::kRefused) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "frame of %u bytes refused", reader.ClaimedLength());
            return false;
        }
        if (result == FrameReader::Result::kFrame) return true;
    }
}

bool WriteFrame(tcp::socket& socket, const CBIBuffer& payload) {
    CBIPack pack(1);
    pack.PutU32(static_cast<uint32_t>(payload.GetSize()));
    pack.PutBuf(payload);
    boost::system::error_code error;
    boost::asio::write(socket, boost::asio::buffer(pack.GetBuffer().GetBuffer(), pack.GetSize()), error);
    return !error;
}

}  // namespace

std::optional<SimRequest> DecodeHostLinkRequest(const CBIBuffer& frame) {
    CBIPack reader(frame.GetBuffer(), frame.GetSize(), 1);
    uint16_t cmdLen = 0;
    CBIBuffer cmd;
    SimRequest request;
    if (!reader.GetU16(cmdLen) || !reader.GetBuf(cmdLen, cmd) || !reader.GetU32(request.dwSeqWord) ||
        !reader.GetBuf(reader.Remaining(), request.bufBody)) {
        return std::nullopt;
    }
    request.strServiceCmd.assign(cmd.View());
    return request;
}

std::optional<std::optional<CBIBuffer>> DecodeHostLinkAnswer(const CBIBuffer& frame) {
    if (frame.IsEmpty() || frame[0] > 1) return std::nullopt;
    if (frame[0] == 0) return std::optional<CBIBuffer>();
    return std::optional<CBIBuffer>(CBIBuffer(frame.GetBuffer() + 1, frame.GetSize() - 1));
}

struct HostLinkServer::Impl {
    boost::asio::io_context io;
    std::optional<TcpServer> server;
    Fault fault = Fault::kNone;
    uint64_t answered = 0;  // on the server's thread
};

HostLinkServer::HostLinkServer(IBackend& backend, const std::string& address, uint16_t port)
    : m_pImpl(std::make_unique<Impl>()) {
    const vx::Settings& settings = vx::Settings::Instance();
    ServerLimits limits;
    limits.maxSessions = static_cast<size_t>(std::max<int64_t>(1, settings.GetInt("sim.max_sessions", 256)));
    limits.frame.dwIdleMs = static_cast<uint32_t>(
        std::clamp<int64_t>(settings.GetInt("sim.idle_timeout_ms", 60000), 1, UINT32_MAX));
    limits.frame.dwMaxFrame = static_cast<uint32_t>(
        std::clamp<int64_t>(settings.GetInt("sim.max_frame_bytes", kMaxHostLinkFrame), 1, UINT32_MAX));
    // The back end's rules stay in its command table; a frame that is no request ends the session.
    Impl& impl = *m_pImpl;
    impl.server.emplace(
        impl.io, address, port, limits, [&backend, &impl](FramedSession& session, CBIBuffer frame) {
            std::optional<SimRequest> request = DecodeHostLinkRequest(frame);
            if (!request) {
                session.Close(VXLOG_ERROR,
                              "malformed request frame of " + std::to_string(frame.GetSize()) + " bytes");
                return;
            }
            std::optional<CBIBuffer> answer = backend.Handle(*request);
            CBIBuffer reply;
            reply.Append(static_cast<uint8_t>(answer ? 1 : 0));
            if (answer) reply.Append(*answer);
            if (impl.answered++ == 0 || impl.fault == Fault::kNone) {
                session.Send(reply);
            } else if (impl.fault == Fault::kCutAnswer) {
                session.SendCut(reply, 4 + reply.GetSize() / 2, true);
            }
        });
}

HostLinkServer::~HostLinkServer() { Stop(); }

uint16_t HostLinkServer::Port() const { return m_pImpl->server->Port(); }

void HostLinkServer::SetFault(Fault fault) { m_pImpl->fault = fault; }

void HostLinkServer::Run() {
    m_pImpl->server->Start();
    m_pImpl->io.run();
}

void HostLinkServer::Stop() { m_pImpl->io.stop(); }

struct RemoteBackend::Impl {
    std::string address;
    uint16_t port;
    std::chrono::milliseconds wait;
    boost::asio::io_context io;
    tcp::socket socket{io};
    // The link is one caller's at a time, taken with a deadline (a condition variable rather than a
    // timed mutex, whose timed lock ThreadSanitizer does not see).
    std::mutex mutex;
    std::condition_variable free;
    bool busy = false;

    // Takes the link; false when another caller still has it at `deadline`.
    bool Take(Clock::time_point deadline) {
        std::unique_lock lock(mutex);
        if (!free.wait_until(lock, deadline, [this] { return !busy; })) return false;
        busy = true;
        return true;
    }
    void Give() {
        {
            std::lock_guard lock(mutex);
            busy = false;
        }
        free.notify_one();
    }
    bool connected = false;
    std::atomic<int> fd{-1};  // for Close from another thread
    std::atomic<bool> closed{false};
};

RemoteBackend::RemoteBackend(std::string address, uint16_t port) : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->address = std::move(address);
    m_pImpl->port = port;
    m_pImpl->wait = std::chrono::milliseconds(
        std::clamp<int64_t>(vx::Settings::Instance().GetInt("sim.host_link_wait_ms", 5000), 1, INT32_MAX));
}

RemoteBackend::~RemoteBackend() = default;

bool RemoteBackend::Connect() {
    if (!m_pImpl->Take(Clock::now() + m_pImpl->wait)) return false;
    const bool connected = ConnectLocked();
    m_pImpl->Give();
    return connected;
}

bool RemoteBackend::ConnectLocked() {
    Impl& impl = *m_pImpl;
    boost::system::error_code error;
    impl.fd = -1;
    impl.socket.close(error);  // what is left of a broken connection
    const auto ip = boost::asio::ip::make_address(impl.address, error);
    if (!error) impl.socket.connect(tcp::endpoint(ip, impl.port), error);
    impl.connected = !error;
    if (!error) impl.fd = impl.socket.native_handle();
    if (error) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "cannot reach the back end at %s:%u: %s", impl.address.c_str(),
                 impl.port, error.message().c_str());
    }
    return impl.connected;
}

std::optional<CBIBuffer> RemoteBackend::Handle(const SimRequest& request) {
    return Handle(request, Clock::now() + m_pImpl->wait);
}

std::optional<CBIBuffer> RemoteBackend::Handle(const SimRequest& request, Clock::time_point deadline) {
    // The round trip of another caller counts against this one's deadline too.
    if (!m_pImpl->Take(deadline)) return std::nullopt;
    std::optional<CBIBuffer> answer = RoundTrip(request, deadline);
    m_pImpl->Give();
    return answer;
}

std::optional<CBIBuffer> RemoteBackend::RoundTrip(const SimRequest& request, Clock::time_point deadline) {
    if (m_pImpl->closed || request.strServiceCmd.size() > 0xFFFF) return std::nullopt;
    // A link that broke is made again for the next request, as the host reconnects to a back end
    // that restarted.
    if (!m_pImpl->connected && !ConnectLocked()) return std::nullopt;
    CBIPack pack(1);
    pack.PutU16(static_cast<uint16_t>(request.strServiceCmd.size()));
    pack.PutBuf(request.strServiceCmd.data(), request.strServiceCmd.size());
    pack.PutU32(request.dwSeqWord);
    pack.PutBuf(request.bufBody);
    CBIBuffer frame;
    bool timedOut = false;
    if (!WriteFrame(m_pImpl->socket, pack.GetBuffer()) ||
        !ReadFrame(m_pImpl->socket, frame, deadline, timedOut)) {
        // A late answer would be taken for the next request's: the link is made anew.
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s; the link is dropped",
                 timedOut ? "no whole answer from the back end in time" : "the link to the back end broke");
        m_pImpl->connected = false;
        ::shutdown(m_pImpl->socket.native_handle(), SHUT_RDWR);
        return std::nullopt;
    }
    std::optional<std::optional<CBIBuffer>> answer = DecodeHostLinkAnswer(frame);
    if (!answer) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "malformed answer frame of %zu bytes; the link is dropped",
                 frame.GetSize());
        m_pImpl->connected = false;
        ::shutdown(m_pImpl->socket.native_handle(), SHUT_RDWR);
        return std::nullopt;
    }
    return *answer;
}

void RemoteBackend::Close() {
    // A shutdown (unlike a close) is safe beside a read blocked on another thread, and wakes it.
    m_pImpl->closed = true;
    const int fd = m_pImpl->fd.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace sim
