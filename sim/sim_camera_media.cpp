/*
 * Plays planned media frames over TCP and collects talk frames, with the socket work on one io
 * thread. A connection goes from Start through OnHello, where the admit callback supplies its
 * plan, into the ReadFromEngine loop; an ask read there sets off the PlayNext loop, which then
 * runs beside it. The mutex guards what other threads also reach: the pacing switch, the talk list
 * and the refusal count.
 */
#include "sim/sim_camera_media.h"

#include <chrono>

#include "platform/base/log.h"
#include "sim/wire.h"

namespace sim {
namespace {

constexpr const char* kTag = "sim.camera";
constexpr size_t kHelloLen = 20;
constexpr size_t kHeadLen = 16;
constexpr uint8_t kTalkKind = 4, kAskKind = 5;
constexpr uint8_t kAskVideo = 1, kAskAudio = 2;
constexpr uint32_t kMaxTalk = 4096;

using boost::asio::ip::tcp;

// The head is 1 + 1 + 2 + 4 + 4 + 4 = 16 bytes, the kHeadLen that ReadFromEngine also takes, with
// the payload length at offset 12.
std::string EncodeFrame(const SimMediaFrame& f) {
    CBIBuffer out;
    PutBE(out, f.kind, 1);
    PutBE(out, f.flags, 1);
    PutBE(out, 0, 2);
    PutBE(out, f.dwStreamValue, 4);
    PutBE(out, f.dwMs, 4);
    PutBE(out, f.payload.size(), 4);
    return std::string(out.View()) + f.payload;
}

}  // namespace

// Kept alive by the shared_ptr in its pending handlers, while the owner holds a weak_ptr: once no
// handler is left, the connection and its socket go.
struct SimCameraMedia::Connection : std::enable_shared_from_this<Connection> {
    Connection(SimCameraMedia& owner, tcp::socket socket)
        : owner(owner), socket(std::move(socket)), timer(owner.m_io) {}

    void Start() {
        boost::asio::async_read(socket, boost::asio::buffer(hello), [self = shared_from_this()](auto ec, size_t) {
            if (!ec) self->OnHello();
        });
    }
    void OnHello() {
        const std::string token(hello, hello + 16);
        const auto peer = static_cast<uint32_t>(ReadBE(reinterpret_cast<const uint8_t*>(hello + 16), 4));
        auto admitted = owner.m_admit(token, peer);
        if (!admitted) {
            owner.OnRefused();
            return Close();
        }
        plan = std::move(*admitted);
        ReadFromEngine();
    }
    // An ask for video at time T puts a frame with dwMs 40 at T + 50 + 40 ms. A later ask for
    // audio only widens the filter in Wanted; the clock and the position in the plan stay as they
    // are.
    void OnAsk(uint8_t flags) {
        const bool first = asked == 0;
        asked |= flags;
        if (!first) return;
        start = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimMediaFrame::kLeadInMs);
        PlayNext();
    }
    bool Wanted(const SimMediaFrame& f) const {
        return (f.kind != 1 || (asked & kAskVideo)) && (f.kind != 2 || (asked & kAskAudio));
    }
    void PlayNext() {
        if (next == plan.size()) return;
        const bool paced = [&] {
            std::lock_guard lock(owner.m_mutex);
            return owner.m_bPaced;
        }();
        // Due times count from the fixed start, so a slow write does not push later frames back:
        // one already overdue goes at once. The switch is read anew for each frame, but a wait
        // under way is not cut short.
        timer.expires_at(paced ? start + std::chrono::milliseconds(plan[next].dwMs)
                               : std::chrono::steady_clock::now());
        timer.async_wait([self = shared_from_this()](auto ec) {
            if (ec) return;
            // The index moves on even for an unwanted frame, so asking for its kind later does not
            // bring it back.
            const SimMediaFrame& frame = self->plan[self->next++];
            if (!self->Wanted(frame)) return self->PlayNext();
            // A member, because async_write needs the bytes until it completes; the next frame is
            // encoded only after that.
            self->out = EncodeFrame(frame);
            boost::asio::async_write(self->socket, boost::asio::buffer(self->out), [self](auto ec2, size_t) {
                if (!ec2) self->PlayNext();
            });
        });
    }
    void ReadFromEngine() {
        boost::asio::async_read(socket, boost::asio::buffer(head), [self = shared_from_this()](auto ec, size_t) {
            if (ec) return;
            const auto* h = reinterpret_cast<const uint8_t*>(self->head);
            const auto len = static_cast<uint32_t>(ReadBE(h + 12, 4));
            if (h[0] == kAskKind && len == 0) {
                self->OnAsk(h[1]);
                return self->ReadFromEngine();
            }
            if (h[0] != kTalkKind || len > kMaxTalk) {
                vxsyslog(VXLOG_WARNING, kTag, __LINE__, "a frame of kind %u, %u bytes, from the engine; closed",
                         h[0], len);
                return self->Close();
            }
            // Sized first, since async_read fills exactly the buffer it is given; this also
            // restores the string after OnTalk has moved it away.
            self->talk.assign(len, '\0');
            boost::asio::async_read(self->socket, boost::asio::buffer(self->talk), [self](auto ec2, size_t) {
                if (ec2) return;
                self->owner.OnTalk(std::move(self->talk));
                self->ReadFromEngine();
            });
        });
    }
    void Close() {
        boost::system::error_code ignored;
        timer.cancel();
        socket.close(ignored);
    }

    SimCameraMedia& owner;
    tcp::socket socket;
    boost::asio::steady_timer timer;
    char hello[kHelloLen] = {};
    char head[kHeadLen] = {};
    std::string talk;
    std::string out;
    std::vector<SimMediaFrame> plan;
    size_t next = 0;
    uint8_t asked = 0;  // the kinds the engine asked for
    std::chrono::steady_clock::time_point start;
};

SimCameraMedia::SimCameraMedia(Admit admit)
    : m_admit(std::move(admit)),
      m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
      m_wPort(m_acceptor.local_endpoint().port()) {
    // Queued before the thread starts: run() returns at once when the io context has no work.
    Accept();
    m_thread = std::thread([this] { m_io.run(); });
}

SimCameraMedia::~SimCameraMedia() {
    // Posted because m_connections belongs to the io thread. Nothing stops the io context: closing
    // makes the pending handlers fail without starting new work, so run() returns and the join
    // ends.
    boost::asio::post(m_io, [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& weak : m_connections) {
            if (const auto c = weak.lock()) c->Close();
        }
    });
    m_thread.join();
}

void SimCameraMedia::Accept() {
    m_acceptor.async_accept([this](auto ec, tcp::socket socket) {
        if (ec) return;  // closed at destruction
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        std::erase_if(m_connections, [](const auto& w) { return w.expired(); });
        m_connections.push_back(connection);
        // The read it starts takes over ownership; without it the connection would die with this
        // handler's shared_ptr.
        connection->Start();
        Accept();
    });
}

void SimCameraMedia::SetPaced(bool paced) {
    std::lock_guard lock(m_mutex);
    m_bPaced = paced;
}

std::vector<std::string> SimCameraMedia::TalkFrames() const {
    std::lock_guard lock(m_mutex);
    return m_talk;
}

uint32_t SimCameraMedia::Refused() const {
    std::lock_guard lock(m_mutex);
    return m_dwRefused;
}

void SimCameraMedia::OnTalk(std::string payload) {
    std::lock_guard lock(m_mutex);
    m_talk.push_back(std::move(payload));
}

void SimCameraMedia::OnRefused() {
    std::lock_guard lock(m_mutex);
    ++m_dwRefused;
}

}  // namespace sim
