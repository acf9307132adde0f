/*
 * Wraps non-blocking TCP sockets that live on a task and are served by its descriptor watching.
 * One kind connects within a time limit and hands over the connected handle; the other takes such
 * a handle, cuts the input into packets and queues output the kernel won't take. Results reach a
 * sink from the task's loop, not from inside the caller's call. Each socket keeps its data in a
 * shared `State`, which can outlive it: callbacks hold the state and look at `self` before
 * reporting, so a sink may delete the socket.
 */
#include "platform/base/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/task.h"

namespace {

constexpr const char* kTag = "base.tcp_socket";
// Output beyond this waits: Send answers "full" until it drains.
constexpr size_t kMaxPendingOutput = 1u << 20;
constexpr size_t kReadChunk = 64 * 1024;
// Together with the chunk size this limits one report to 4 x 64 KiB = 256 KiB of input.
constexpr int kChunksPerReport = 4;

// Debug builds: a socket used off its owner task aborts with a log line.
void CheckOwner(CVXTaskBase* owner, const char* where) {
#ifndef NDEBUG
    // A null owner passes; Connect and Attach refuse it themselves.
    if (owner && CVXTaskBase::GetCurrentTask() != owner) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "%s called off the socket's owner task", where);
        std::abort();
    }
#else
    (void)owner;
    (void)where;
#endif
}

// Tells a call to be tried again from a broken connection. It reads errno, so nothing may come
// between it and the failed call.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

// ---- connecting socket ----

struct CVXTCPCnnSocket::State : CVXIIoSink, std::enable_shared_from_this<State> {
    explicit State(CVXTaskBase* task) : owner(task) {}

    // The connect ended: writable, or an error.
    void OnIoReady(short) override {
        // Being writable doesn't mean connected: a refused connect wakes the poll as well, and
        // SO_ERROR tells the two apart.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error) vxsyslog(VXLOG_WARNING, kTag, __LINE__, "connect failed: %d", error);
        Finish(error == 0);
    }
    void Finish(bool success) {
        // The report, the timeout and the posted start failure can each get here; the first one
        // decides and the rest do nothing.
        if (done) return;
        const auto keep = shared_from_this();  // the sink may delete the socket
        done = true;
        if (timer) owner->CancelAt(timer);
        timer = 0;
        // Done before the sink is told, because the sink may detach the handle at once and have
        // another object watch it.
        Unwatch();
        connected = success;
        if (!success) CloseFd();
        // Stays last: the sink may delete the socket, after which only `keep` holds this state.
        if (sink && self) sink->OnConnect(self, success);
    }
    void Unwatch() {
        if (watching) owner->UnwatchIo(fd);
        watching = false;
    }
    void CloseFd() {
        // Unwatched first, as the kernel may give a closed number to the next descriptor opened.
        Unwatch();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    CVXTaskBase* const owner;
    CVXTCPCnnSocket* self = nullptr;
    CVXITCPCnnSocketSink* sink = nullptr;
    int fd = -1;
    bool watching = false;
    // Never cleared, so one socket makes one attempt.
    bool started = false;
    bool done = false;
    bool connected = false;
    // The handle of the pending timeout call, 0 when there is none.
    uint64_t timer = 0;
};

CVXTCPCnnSocket::CVXTCPCnnSocket(CVXTaskBase* owner) : m_pState(std::make_shared<State>(owner)) {
    m_pState->self = this;
}

CVXTCPCnnSocket::~CVXTCPCnnSocket() {
    // Clearing these silences a Finish or callback that still holds the state. Without an owner,
    // `timer` is 0 and `watching` false, so the null pointer isn't used.
    m_pState->self = nullptr;
    m_pState->sink = nullptr;
    if (m_pState->timer) m_pState->owner->CancelAt(m_pState->timer);
    m_pState->timer = 0;
    m_pState->CloseFd();
}

void CVXTCPCnnSocket::SetSink(CVXITCPCnnSocketSink* sink) { m_pState->sink = sink; }

// False means refused, with nothing to follow. True means OnConnect will report the outcome, even
// if the attempt could not start, unless the socket is destroyed first.
bool CVXTCPCnnSocket::Connect(const char* ip, uint16_t port, uint32_t timeoutMs) {
    CheckOwner(m_pState->owner, "CVXTCPCnnSocket::Connect");
    State& state = *m_pState;
    if (!ip || !state.owner || state.started) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "connect: bad address [%s]", ip);
        return false;
    }
    // Set after the address check, so a bad address doesn't use up the only attempt.
    state.started = true;
    // Weak, so that a waiting timeout or failure call doesn't keep the state of a deleted socket
    // alive.
    std::weak_ptr<State> weak = m_pState;
    state.timer = state.owner->PostAt(vx::GetClock().MonotonicMs() + timeoutMs, [weak] {
        if (auto s = weak.lock()) {
            // This call is already running, so its handle is forgotten before Finish would try to
            // cancel it.
            s->timer = 0;
            vxsyslog(VXLOG_WARNING, kTag, __LINE__, "connect timed out");
            s->Finish(false);
        }
    });
    state.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // EINPROGRESS is the usual answer of a non-blocking connect; the outcome then shows as
    // writability.
    const bool started = state.fd >= 0 &&
                         (::connect(state.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                          errno == EINPROGRESS) &&
                         state.owner->WatchIo(state.fd, POLLOUT, &state);
    if (started) {
        // Even a connect that stands at once is reported from the task's loop, never from here.
        state.watching = true;
    } else {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "connect to %s:%u cannot start: %d", ip, port, errno);
        state.owner->Post([weak] {
            if (auto s = weak.lock()) s->Finish(false);
        });
    }
    return true;
}

// Passes the handle to the caller, who must close it. A second call gets the invalid handle, and
// the destructor no longer closes anything.
vxsocket_t CVXTCPCnnSocket::DetachSocket() {
    CheckOwner(m_pState->owner, "CVXTCPCnnSocket::DetachSocket");
    if (!m_pState->connected || m_pState->fd < 0) return kVXInvalidSocket;
    const vxsocket_t handle = m_pState->fd;
    m_pState->fd = -1;
    return handle;
}

// ---- combined socket ----

struct CVXCombineTCPSocket::State : CVXIIoSink, std::enable_shared_from_this<State> {
    explicit State(CVXTaskBase* task) : owner(task) {}

    void OnIoReady(short revents) override {
        const auto keep = shared_from_this();  // a sink may delete the socket
        // Errors and hang-ups go to both sides, so that send or recv brings out the actual
        // failure. Flush comes first and may close the socket, hence the check of `closed` before
        // reading.
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) && PendingSize() > 0) Flush();
        if (!closed && reading && (revents & (POLLIN | POLLERR | POLLHUP))) Read();
    }
    void Read() {
        // A few chunks at most, so that a fast peer cannot hold the task's other work back.
        for (int chunk = 0; chunk < kChunksPerReport; ++chunk) {
            const ssize_t n = ::recv(fd, readBuf.data(), readBuf.size(), 0);
            // Zero means the peer has finished sending; the whole connection ends here, pending
            // output included.
            if (n == 0) return Fail();
            if (n < 0) {
                if (!WouldBlock()) Fail();
                return;
            }
            // One chunk can hold several packets. If the sink deletes the socket at the first, the
            // cleared `self` skips the others, while the caller's `keep` holds the splitter until
            // Feed returns.
            const bool ok = splitter->Feed(readBuf.data(), static_cast<size_t>(n),
                                           [this](const uint8_t* p, uint32_t len) {
                                               if (self && sink) sink->OnRecv(self, p, len);
                                           });
            if (!self) return;  // deleted by its sink: nothing more
            if (!ok) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "a packet length was refused; closing");
                return Fail();
            }
            // A full chunk may have more behind it; a short one emptied the kernel's buffer.
            if (static_cast<size_t>(n) < readBuf.size() || closed) return;
        }
    }
    // Writes what the kernel takes of the pending output.
    void Flush() {
        while (PendingSize() > 0) {
            const ssize_t n =
                ::send(fd, pending.data() + pendingStart, PendingSize(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (!WouldBlock()) return Fail();
                break;
            }
            // Moves the start instead of shifting the bytes: with 100 pending and 60 taken, the
            // start is 60 and 40 remain.
            pendingStart += static_cast<size_t>(n);
        }
        if (PendingSize() == 0) {
            pending.clear();
            pendingStart = 0;
        }
        // Only a Send that was turned away sets `full`; the sink hears of the room if it asked for
        // the send event.
        if (full && PendingSize() < kMaxPendingOutput) {
            full = false;
            MaybeReportSend();
        }
        // Drops POLLOUT once nothing is pending; an idle socket is nearly always writable and
        // would wake the task without end.
        UpdateWatch();
    }
    // Ends the connection; the close is reported from the task's loop, never from inside a call.
    void Fail() {
        if (closed) return;
        closed = true;
        CloseFd();
        // Holds the state until the call runs and looks at `self` only then, so a socket deleted
        // in between gets no report.
        owner->Post([s = shared_from_this()] {
            if (s->self && s->sink) s->sink->OnClose(s->self);
        });
    }
    void CloseFd() {
        if (watched) owner->UnwatchIo(fd);
        watched = 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Waits for input while receiving and for room while output is pending.
    void UpdateWatch() {
        if (closed || fd < 0) return;
        const short events = static_cast<short>((reading ? POLLIN : 0) | (PendingSize() > 0 ? POLLOUT : 0));
        // Skips the task when nothing changes, so this can be called after every step.
        if (events == watched) return;
        if (events == 0) {
            owner->UnwatchIo(fd);
        } else if (!owner->WatchIo(fd, events, this)) {
            return Fail();
        }
        watched = events;
    }
    size_t PendingSize() const { return pending.size() - pendingStart; }
    bool HasRoom() const { return !closed && PendingSize() < kMaxPendingOutput; }
    void MaybeReportSend() {
        // One request gives one report: `reportQueued` stops a second from being posted while the
        // first waits.
        if (!wantSend || reportQueued || !HasRoom()) return;
        reportQueued = true;
        owner->Post([s = shared_from_this()] {
            s->reportQueued = false;
            if (!s->wantSend) return;
            // Cleared before the sink is called, so OnSend can ask for the next report.
            s->wantSend = false;
            if (s->self && s->sink) s->sink->OnSend(s->self);
        });
    }

    // All of it the owner task's.
    CVXTaskBase* const owner;
    CVXCombineTCPSocket* self = nullptr;
    CVXICombineTCPSocketSink* sink = nullptr;
    uint32_t headSize = 4;
    VXPacketLengthFn lengthFn = nullptr;
    uint32_t maxPacket = 5120u * 1024;
    int fd = -1;
    short watched = 0;  // the events the task waits for
    bool attached = false;
    bool reading = false;
    bool wantSend = false;
    bool reportQueued = false;
    bool full = false;
    bool closed = false;
    std::string peerIp;
    uint16_t peerPort = 0;
    std::unique_ptr<CVXPacketSplitter> splitter;
    std::vector<uint8_t> readBuf = std::vector<uint8_t>(kReadChunk);
    std::vector<uint8_t> pending;  // output the kernel has not taken yet, from pendingStart on
    size_t pendingStart = 0;
};

CVXCombineTCPSocket::CVXCombineTCPSocket(CVXTaskBase* owner) : m_pState(std::make_shared<State>(owner)) {
    m_pState->self = this;
}

CVXCombineTCPSocket::~CVXCombineTCPSocket() {
    m_pState->self = nullptr;
    m_pState->sink = nullptr;
    // Stops a Read still on the stack when a sink deletes the socket, and keeps UpdateWatch from
    // watching again.
    m_pState->closed = true;
    m_pState->CloseFd();
}

void CVXCombineTCPSocket::SetSink(CVXICombineTCPSocketSink* sink) { m_pState->sink = sink; }

// Takes effect only before Attach, which builds the splitter from these values and refuses to go
// on without a length function.
void CVXCombineTCPSocket::SetPacketLengthInfo(uint32_t headSize, VXPacketLengthFn lengthFn,
                                              uint32_t maxPacketKiB) {
    m_pState->headSize = headSize;
    m_pState->lengthFn = lengthFn;
    m_pState->maxPacket = maxPacketKiB * 1024;
}

// On success the socket owns the handle and closes it. No input is read until EventSelect asks for
// it.
bool CVXCombineTCPSocket::Attach(vxsocket_t socket) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::Attach");
    State& state = *m_pState;
    if (!vxsocket_isvalid(socket) || state.attached || !state.lengthFn || !state.owner) return false;
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        vxsyslog(VXLOG_ERROR, kTag, __LINE__, "attach: not a usable handle [%d]", socket);
        ::close(socket);
        return false;
    }
    // Requests wait for their answers: nothing is gained by holding small frames back.
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Kept now because a closed handle can't be asked later. If the lookup fails, the address
    // stays empty and the port 0, and Attach still succeeds.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN] = {};
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) {
        state.peerIp = text;
        state.peerPort = ntohs(peer.sin_port);
    }
    state.fd = socket;
    state.splitter = std::make_unique<CVXPacketSplitter>(state.headSize, state.lengthFn, state.maxPacket);
    state.attached = true;
    return true;
}

// Asking for input lasts for the rest of the connection; asking for the send event is good for one
// report.
void CVXCombineTCPSocket::EventSelect(uint32_t events) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::EventSelect");
    State& state = *m_pState;
    if (!state.attached) return;
    if ((events & kVXSockEventRecv) && !state.reading) {
        state.reading = true;
        state.UpdateWatch();
    }
    if (events & kVXSockEventSend) {
        state.wantSend = true;
        state.MaybeReportSend();
    }
}

// Returns -1 when not attached or closed, 0 when full and nothing was taken, else `len`. A partial
// count is never returned, so callers need not keep a remainder.
int CVXCombineTCPSocket::Send(const uint8_t* data, uint32_t len) {
    CheckOwner(m_pState->owner, "CVXCombineTCPSocket::Send");
    State& state = *m_pState;
    if (!state.attached || state.closed) return -1;
    // Tested before adding, so a packet is taken whole: with one byte less than 1 MiB pending, a
    // Send of any length is still queued.
    if (state.PendingSize() >= kMaxPendingOutput) {
        state.full = true;
        return 0;
    }
    uint32_t sent = 0;
    // Only with an empty queue, or these bytes would overtake the ones waiting.
    if (state.PendingSize() == 0) {
        // Nothing queued: the kernel takes it at once, as a rule.
        const ssize_t n = ::send(state.fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && !WouldBlock()) {
            state.Fail();
            return -1;
        }
        if (n > 0) sent = static_cast<uint32_t>(n);
        if (sent == len) return static_cast<int>(len);
    }
    // Queues what the kernel left: of 1000 bytes with 600 taken, the last 400.
    state.pending.insert(state.pending.end(), data + sent, data + len);
    state.UpdateWatch();
    return static_cast<int>(len);
}

// Still answers after the connection has closed. Before Attach it returns false and leaves both
// arguments alone.
bool CVXCombineTCPSocket::GetPeerAddr(std::string& ip, uint16_t& port) const {
    if (!m_pState->attached) return false;
    ip = m_pState->peerIp;
    port = m_pState->peerPort;
    return true;
}

// The socket belongs to the task this is called on. On a thread without one the owner is null and
// Connect returns false.
CVXTCPCnnSocket* VXCreateCnnTCPSocket() { return new CVXTCPCnnSocket(CVXTaskBase::GetCurrentTask()); }

CVXCombineTCPSocket* VXCreateCombineTCPSocket() {
    return new CVXCombineTCPSocket(CVXTaskBase::GetCurrentTask());
}
