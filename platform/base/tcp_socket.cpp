#include "platform/base/tcp_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net_thread.h"
#include "platform/base/task.h"

namespace {

using boost::asio::ip::tcp;

constexpr const char* kTag = "base.tcp_socket";
// Output beyond this waits: Send answers "full" until it drains.
constexpr size_t kMaxPendingOutput = 1u << 20;
constexpr size_t kReadChunk = 64 * 1024;

// Debug builds: a socket used off its owner task aborts with a log line.
void CheckOwner(CVXTaskBase* owner, const char* where) {
#ifndef NDEBUG
    if (owner && CVXTaskBase::GetCurrentTask() != owner) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s called off the socket's owner task", where);
        std::abort();
    }
#else
    (void)owner;
    (void)where;
#endif
}

template <class Fn>
void OnNet(Fn&& fn) {
    boost::asio::post(vx::NetIoContext(), std::forward<Fn>(fn));
}

// The network thread's one way to a socket's owner task. The owner may go right after deleting its
// socket, so the deletion cuts the link and waits for a post already under way.
class OwnerLink {
public:
    explicit OwnerLink(CVXTaskBase* owner) : m_pOwner(owner) {}
    // Net thread: queues `fn` on the owner unless the socket was deleted.
    template <class Fn>
    void Post(Fn&& fn) {
        std::lock_guard lock(m_mutex);
        if (!m_bCut) m_pOwner->Post(std::forward<Fn>(fn));
    }
    // Owner task, once the socket is deleted.
    void Cut() {
        std::lock_guard lock(m_mutex);
        m_bCut = true;
    }

private:
    CVXTaskBase* const m_pOwner;
    std::mutex m_mutex;
    bool m_bCut = false;
};

}  // namespace

// ---- connecting socket ----

struct CVXTCPCnnSocket::State : std::enable_shared_from_this<State> {
    explicit State(CVXTaskBase* task) : owner(task), socket(vx::NetIoContext()) {}

    // Owner task only.
    void Finish(bool success) {
        if (done) return;
        done = true;
        if (timer) owner->CancelAt(timer);
        timer = 0;
        connected = success;
        if (!success) OnNet([self = shared_from_this()] { self->Close(); });
        if (sink && self) sink->OnConnect(self, success);
    }
    // Net thread only.
    void Close() {
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    CVXTaskBase* const owner;
    OwnerLink toOwner{owner};
    tcp::socket socket;  // the net thread's until the connect ended, then the owner's
    CVXTCPCnnSocket* self = nullptr;
    CVXITCPCnnSocketSink* sink = nullptr;
    bool started = false;
    bool done = false;
    bool connected = false;
    uint64_t timer = 0;
};

CVXTCPCnnSocket::CVXTCPCnnSocket(CVXTaskBase* owner) : m_pState(std::make_shared<State>(owner)) {
    m_pState->self = this;
}

CVXTCPCnnSocket::~CVXTCPCnnSocket() {
    m_pState->toOwner.Cut();
    m_pState->self = nullptr;
    m_pState->sink = nullptr;
    if (m_pState->timer) m_pState->owner->CancelAt(m_pState->timer);
    OnNet([state = m_pState] { state->Close(); });
}

void CVXTCPCnnSocket::SetSink(CVXITCPCnnSocketSink* sink) { m_pState->sink = sink; }

bool CVXTCPCnnSocket::Connect(const char* ip, uint16_t port, uint32_t timeoutMs) {
    CheckOwner(m_pState->owner, "CVXTCPCnnSocket::Connect");
    if (!ip || !m_pState->owner || m_pState->started) return false;
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address_v4(ip, error);
    if (error) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "connect: bad address [%s]", ip);
        return false;
    }
    m_pState->started = true;
    std::weak_ptr<State> weak = m_pState;
    m_pState->timer = m_pState->owner->PostAt(vx::GetClock().MonotonicMs() + timeoutMs, [weak] {
        if (auto state = weak.lock()) {
            state->timer = 0;
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "connect timed out");
            state->Finish(false);
        }
    });
    const tcp::endpoint endpoint(address, port);
    OnNet([state = m_pState, endpoint] {
        state->socket.async_connect(endpoint, [state](const boost::system::error_code& result) {
            state->toOwner.Post([state, ok = !result] { state->Finish(ok); });
        });
    });
    return true;
}

vxsocket_t CVXTCPCnnSocket::DetachSocket() {
    CheckOwner(m_pState->owner, "CVXTCPCnnSocket::DetachSocket");
    if (!m_pState->connected || !m_pState->socket.is_open()) return kVXInvalidSocket;
    boost::system::error_code error;
    const vxsocket_t handle = m_pState->socket.release(error);
    return error ? kVXInvalidSocket : handle;
}

// ---- combined socket ----

struct CVXCombineTCPSocket::State : std::enable_shared_from_this<State> {
    explicit State(CVXTaskBase* task) : owner(task), socket(vx::NetIoContext()) {}

    // Net thread.
    void StartRead() {
        socket.async_read_some(boost::asio::buffer(readBuf),
                               [self = shared_from_this()](const boost::system::error_code& error, size_t n) {
                                   self->OnRead(error, n);
                               });
    }
    void OnRead(const boost::system::error_code& error, size_t n) {
        if (error) return Fail();
        std::vector<std::vector<uint8_t>> packets;
        const bool ok = splitter->Feed(
            readBuf.data(), n, [&](const uint8_t* p, uint32_t len) { packets.emplace_back(p, p + len); });
        if (!packets.empty()) {
            toOwner.Post([self = shared_from_this(), packets = std::move(packets)] {
                for (const auto& packet : packets) {
                    if (!self->self || !self->sink) return;
                    self->sink->OnRecv(self->self, packet.data(), static_cast<uint32_t>(packet.size()));
                }
            });
        }
        if (!ok) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "a packet length was refused; closing");
            return Fail();
        }
        StartRead();
    }
    void StartWrite() {
        {
            std::lock_guard lock(mutex);
            writing.swap(pending);
            pending.clear();
        }
        boost::asio::async_write(socket, boost::asio::buffer(writing),
                                 [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                     self->OnWritten(error);
                                 });
    }
    void OnWritten(const boost::system::error_code& error) {
        if (error) return Fail();
        bool more = false, drained = false;
        {
            std::lock_guard lock(mutex);
            writing.clear();
            more = !pending.empty();
            writeActive = more;
            if (full && pending.size() < kMaxPendingOutput) {
                full = false;
                drained = true;
            }
        }
        if (drained) toOwner.Post([self = shared_from_this()] { self->MaybeReportSend(); });
        if (more) StartWrite();
    }
    void Fail() {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        toOwner.Post([self = shared_from_this()] {
            if (self->self && self->sink) self->sink->OnClose(self->self);
        });
    }

    // Owner task.
    bool HasRoom() {
        std::lock_guard lock(mutex);
        return !closed && pending.size() < kMaxPendingOutput;
    }
    void MaybeReportSend() {
        if (!wantSend || reportQueued || !HasRoom()) return;
        reportQueued = true;
        owner->Post([self = shared_from_this()] {
            self->reportQueued = false;
            if (!self->wantSend) return;
            self->wantSend = false;
            if (self->self && self->sink) self->sink->OnSend(self->self);
        });
    }

    CVXTaskBase* const owner;
    OwnerLink toOwner{owner};
    tcp::socket socket;  // the owner's until Attach, then the net thread's
    // Owner task only.
    CVXCombineTCPSocket* self = nullptr;
    CVXICombineTCPSocketSink* sink = nullptr;
    uint32_t headSize = 4;
    VXPacketLengthFn lengthFn = nullptr;
    uint32_t maxPacket = 5120u * 1024;
    bool attached = false;
    bool reading = false;
    bool wantSend = false;
    bool reportQueued = false;
    std::string peerIp;
    uint16_t peerPort = 0;
    // Net thread only.
    std::unique_ptr<CVXPacketSplitter> splitter;
    std::vector<uint8_t> readBuf = std::vector<uint8_t>(kReadChunk);
    std::vector<uint8_t> writing;
    // Shared, under the mutex.
    std::mutex mutex;
    std::vector<uint8_t> pending;
    bool writeActive = false;
    int fd = -1;  // for the direct send; closed only once `closed` is set
    bool full = false;
    bool closed = false;
};

CVXCombineTCPSocket::CVXCombineTCPSocket(CVXTaskBase* owner) : m_pState(std::make_shared<State>(owner)) {
    m_pState->self = this;
}

CVXCombineTCPSocket::~CVXCombineTCPSocket() {
    m_pState->toOwner.Cut();
    m_pState->self = nullptr;
    m_pState->sink = nullptr;
    {
        std::lock_guard lock(m_pState->mutex);
        m_pState->closed = true;
    }
    OnNet([state = m_pState] {
        boost::system::error_code ignored;
        state->socket.close(ignored);
    });
}

void CVXCombineTCPSocket::SetSink(CVXICombineTCPSocketSink* sink) { m_pState->sink = sink; }

void CVXCombineTCPSocket::SetPacketLengthInfo(uint32_t headSize, VXPacketLengthFn lengthFn,
                                              uint32_t maxPacketKiB) {
    m_pState->headSize = headSize;
    m_pState->lengthFn = lengthFn;
    m_pState->maxPacket = maxPacketKiB * 1024;
}

bool CVXCombineTCPSocket::Attach(vxsocket_t socket) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::Attach");
    State& state = *m_pState;
    if (!vxsocket_isvalid(socket) || state.attached || !state.lengthFn || !state.owner) return false;
    boost::system::error_code error;
    state.socket.assign(tcp::v4(), socket, error);
    if (error) {
        ::close(socket);
        return false;
    }
    // Requests wait for their answers: nothing is gained by holding small frames back.
    state.socket.set_option(tcp::no_delay(true), error);
    const tcp::endpoint peer = state.socket.remote_endpoint(error);
    if (!error) {
        state.peerIp = peer.address().to_string();
        state.peerPort = peer.port();
    }
    state.fd = socket;
    state.splitter = std::make_unique<CVXPacketSplitter>(state.headSize, state.lengthFn, state.maxPacket);
    state.attached = true;
    return true;
}

void CVXCombineTCPSocket::EventSelect(uint32_t events) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::EventSelect");
    State& state = *m_pState;
    if (!state.attached) return;
    if ((events & kVXSockEventRecv) && !state.reading) {
        state.reading = true;
        OnNet([s = m_pState] { s->StartRead(); });
    }
    if (events & kVXSockEventSend) {
        state.wantSend = true;
        state.MaybeReportSend();
    }
}

int CVXCombineTCPSocket::Send(const uint8_t* data, uint32_t len) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::Send");
    State& state = *m_pState;
    if (!state.attached) return -1;
    bool start = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.closed) return -1;
        if (state.pending.size() >= kMaxPendingOutput) {
            state.full = true;
            return 0;
        }
        uint32_t sent = 0;
        if (!state.writeActive) {
            // Nothing queued: try the kernel at once and spare the hop to the network thread. Under
            // the lock, so the descriptor cannot be closed (and reused) meanwhile.
            const ssize_t n = ::send(state.fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent = static_cast<uint32_t>(n);
            if (sent == len) return static_cast<int>(len);
        }
        state.pending.insert(state.pending.end(), data + sent, data + len);
        start = !state.writeActive;
        state.writeActive = true;
    }
    if (start) OnNet([s = m_pState] { s->StartWrite(); });
    return static_cast<int>(len);
}

bool CVXCombineTCPSocket::GetPeerAddr(std::string& ip, uint16_t& port) const {
    if (!m_pState->attached) return false;
    ip = m_pState->peerIp;
    port = m_pState->peerPort;
    return true;
}

CVXTCPCnnSocket* VXCreateCnnTCPSocket() { return new CVXTCPCnnSocket(CVXTaskBase::GetCurrentTask()); }

CVXCombineTCPSocket* VXCreateCombineTCPSocket() {
    return new CVXCombineTCPSocket(CVXTaskBase::GetCurrentTask());
}
