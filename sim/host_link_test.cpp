/*
 * Runs the real server on a loopback port the system picks and talks to it in two ways: raw
 * sockets that send frames built by hand, good and bad, and RemoteBackend as the well-behaved
 * client. The fixture keeps the server and the thread inside Run together, so Start comes before
 * Port or Serves, and a setting is put in place before the Start it is meant for. One test runs
 * the server in a forked child instead, because it starves the whole process of descriptors.
 * Outcomes show in what the peer's socket sees, in the captured log, and in whether a good client
 * is still answered.
 */
#include "sim/host_link.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "sim/framed_session.h"

namespace {

using namespace std::chrono_literals;

// The caller owns the descriptor it gets; on failure the socket is closed here and the answer is
// -1.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A short count, as after a send timeout, is a failure just like an error. MSG_NOSIGNAL matters
// because the server may already have closed: without it the write could raise SIGPIPE and kill
// the test program.
bool SendAll(int fd, const CBIBuffer& bytes) {
    return ::send(fd, bytes.GetBuffer(), bytes.GetSize(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.GetSize());
}

// True when the peer ends the connection within `wait` (anything it sent first is read and dropped).
bool ClosedByPeer(int fd, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 50 ms slices keeps the deadline in view; a slice with nothing to read just
        // goes round again.
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t sink[4096];
        // Zero is an orderly end and a negative result a reset, which the kernel may send when a
        // socket is closed with unread bytes. Both mean the peer is gone.
        if (::recv(fd, sink, sizeof(sink), 0) <= 0) return true;
    }
    return false;
}

// A request frame of the link, written from its layout.
CBIBuffer RequestFrame(const std::string& cmd, uint32_t seq, const std::string& body) {
    // The payload is built first because the leading length counts only what follows it. For
    // "echo", 1, "x" it is 2 + 4 + 4 + 1 = 11 bytes, so the frame is 15 bytes and begins 0 0 0 11.
    CBIBuffer payload;
    payload.Append(static_cast<uint8_t>(cmd.size() >> 8));
    payload.Append(static_cast<uint8_t>(cmd.size()));
    payload.Append(cmd.data(), cmd.size());
    for (int shift = 24; shift >= 0; shift -= 8) payload.Append(static_cast<uint8_t>(seq >> shift));
    payload.Append(body.data(), body.size());
    CBIBuffer frame;
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.Append(static_cast<uint8_t>(payload.GetSize() >> shift));
    frame.Append(payload);
    return frame;
}

// The count includes the descriptor the directory iterator itself holds open, which is there in
// each count and so drops out when two are compared.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

int Threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The number starts after the eight characters of "Threads:"; stoi skips the blank space
        // before it.
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Polls `done` for up to five seconds.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {  // 20 s: a loaded machine closes 500 sockets slowly
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// Owns the back end, the server and the thread that runs it. The destructor goes through Stop
// because destroying a thread that is still joinable would terminate the program.
class HostLinkServerTest : public ::testing::Test {
protected:
    HostLinkServerTest() {
        // The answer is the request's body unchanged, so a test can compare it with what it sent.
        m_backend.SetHandler("echo",
                             [](const sim::SimRequest& r) { return std::optional<CBIBuffer>(r.bufBody); });
    }
    ~HostLinkServerTest() override { Stop(); }

    void Start(sim::HostLinkServer::Fault fault = sim::HostLinkServer::Fault::kNone) {
        // The constructor binds, so Port() is known before the thread has reached Run. The fault
        // has to be set in between, as SetFault is valid only before Run.
        m_server = std::make_unique<sim::HostLinkServer>(m_backend, "127.0.0.1", 0);
        m_server->SetFault(fault);
        m_thread = std::thread([this] { m_server->Run(); });
    }
    void Stop() {
        if (!m_server) return;
        // Run must have returned, which the join waits for, before the server it runs on is
        // destroyed. With no server there is nothing to do, so a test may stop early and the
        // destructor still call this.
        m_server->Stop();
        m_thread.join();
        m_server.reset();
    }
    uint16_t Port() const { return m_server->Port(); }

    // A good client still gets its answer.
    bool Serves() {
        // A fresh client for each check, so the check needs a session of its own; the test of the
        // session cap relies on that.
        sim::RemoteBackend client("127.0.0.1", Port());
        const auto answer = client.Connect() ? client.Handle({"echo", 7, CBIBuffer("ping")}) : std::nullopt;
        return answer && *answer == CBIBuffer("ping");
    }

    // Declared before the server, which refers to it, and so destroyed after it.
    sim::Backend m_backend;
    std::unique_ptr<sim::HostLinkServer> m_server;
    std::thread m_thread;
};

TEST_F(HostLinkServerTest, ABadConnectionEndsAloneAndWithOneLogLine) {
    // Short enough for the idle case to end by itself well inside the five seconds given to
    // ClosedByPeer.
    vx::Settings::Instance().Set("sim.idle_timeout_ms", "300");
    Start();
    const CBIBuffer good = RequestFrame("echo", 1, "x");
    // Each row is refused for a different reason. The text "GET " read as a length is 0x47455420,
    // over a billion and far above the frame limit. The cut frame is 13 of the 15 good bytes. The
    // frame with no request inside has a correct length of 2, but its command length claims 9
    // bytes that are not there.
    const struct {
        const char* name;
        CBIBuffer bytes;
        bool halfClose;  // the client stops sending after the bytes
        const char* log;
    } cases[] = {
        {"garbage", CBIBuffer("GET / HTTP/1.0\r\n\r\n"), false, "refused"},
        {"4 GiB length", CBIBuffer{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false, "refused"},
        {"zero length", CBIBuffer{0, 0, 0, 0}, false, "refused"},
        {"cut frame", CBIBuffer(good.GetBuffer(), good.GetSize() - 2), true, "cut frame"},
        {"cut length", CBIBuffer{0, 0}, true, "cut frame"},
        {"no request inside", CBIBuffer{0, 0, 0, 2, 0, 9}, false, "malformed request"},
        {"idle", CBIBuffer(), false, "idle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this one.
        vx::LogCapture log;
        const int fd = Connect(Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(c.bytes.IsEmpty() || SendAll(fd, c.bytes));
        // Only the sending side is shut: the server sees the stream end inside a frame, while this
        // end can still watch the server close.
        if (c.halfClose) ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(ClosedByPeer(fd, 5s));
        ::close(fd);
        // Polled for, since nothing here orders the log line against the close the client saw.
        EXPECT_TRUE(Eventually([&] { return log.Contains(c.log, "sim.framed_session"); }));
        EXPECT_TRUE(Serves());
    }
}

// A back end that answers the login and then stays silent, or sends half an answer and holds: each
// round trip ends by its deadline, and a caller waiting for the link meanwhile gives up by its own.
TEST_F(HostLinkServerTest, EveryRoundTripEndsByItsDeadlineWhateverTheBackEndDoes) {
    // Long enough for the waiting caller's 200 ms to run out while the first caller still holds
    // the link.
    vx::Settings::Instance().Set("sim.host_link_wait_ms", "2000");
    using Fault = sim::HostLinkServer::Fault;
    for (const Fault fault : {Fault::kSilent, Fault::kCutAnswer}) {
        SCOPED_TRACE(fault == Fault::kSilent ? "silent" : "cut answer");
        Start(fault);
        sim::RemoteBackend client("127.0.0.1", Port());
        ASSERT_TRUE(client.Connect());
        // A fault begins only after the first answer, so this round trip must succeed in both
        // cases.
        EXPECT_EQ(client.Handle({"echo", 7, CBIBuffer("login")}), CBIBuffer("login"));

        auto held =
            std::async(std::launch::async, [&] { return client.Handle({"echo", 8, CBIBuffer("list")}); });
        std::this_thread::sleep_for(100ms);  // the first caller holds the link
        auto waiting = std::async(std::launch::async, [&] {
            return client.Handle({"echo", 9, CBIBuffer("poll")}, std::chrono::steady_clock::now() + 200ms);
        });
        // The first call started about 100 ms earlier and holds the link for 2000 ms, so it frees
        // it some 1900 ms from here. A waiter that is done within 1500 ms therefore gave up by its
        // own deadline and not because the link came free.
        const bool waiterGaveUp = waiting.wait_for(1500ms) == std::future_status::ready;
        const bool heldEnded = held.wait_for(5s) == std::future_status::ready;
        if (!heldEnded || !waiterGaveUp) client.Close();  // so that a failure does not hang the test
        EXPECT_TRUE(waiterGaveUp);
        EXPECT_TRUE(heldEnded);
        EXPECT_FALSE(waiting.get());
        EXPECT_FALSE(held.get());
        // The next round's Start assigns a new thread, which would terminate the program if the
        // old one were still joinable.
        Stop();
    }
}

TEST_F(HostLinkServerTest, ManySessionsLeaveNoDescriptorOrThreadBehind) {
    // Both ends of each connection live in this process, so 500 sessions take about 1000
    // descriptors; the soft limit is raised to the hard one to make room.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1200) GTEST_SKIP() << "needs 1200 descriptors, the hard limit is " << limit.rlim_max;
    vx::Settings::Instance().Set("sim.max_sessions", "600");
    Start();
    // The baseline is taken after Start, so the server's own socket and thread are in both counts.
    const size_t fds = OpenDescriptors();
    const int threads = Threads();

    std::vector<int> clients;
    for (int i = 0; i < 500; ++i) {
        clients.push_back(Connect(Port()));
        ASSERT_GE(clients.back(), 0);
    }
    const CBIBuffer request = RequestFrame("echo", 1, "x");
    // The requests go out on all the connections before any answer is read, so the 500 sessions
    // are open together.
    for (int fd : clients) ASSERT_TRUE(SendAll(fd, request));
    for (int fd : clients) {  // every one is served at once
        // Four bytes of length, the answered byte and the one-byte body.
        uint8_t answer[6];
        ASSERT_EQ(::recv(fd, answer, sizeof(answer), MSG_WAITALL), 6);
        EXPECT_EQ(answer[4], 1);
        EXPECT_EQ(answer[5], 'x');
    }
    // Checked while the sessions are still open: a thread per session would show here.
    EXPECT_EQ(Threads(), threads);
    for (int fd : clients) ::close(fd);

    // No more than before: the runtime may close a descriptor of its own meanwhile.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= fds; })) << OpenDescriptors() << " vs " << fds;
    EXPECT_TRUE(Eventually([&] { return Threads() == threads; })) << Threads() << " vs " << threads;
    EXPECT_TRUE(Serves());
}

TEST_F(HostLinkServerTest, SessionsAboveTheCapAreClosedAtOnce) {
    vx::Settings::Instance().Set("sim.max_sessions", "2");
    Start();
    const int a = Connect(Port()), b = Connect(Port());
    // A full round trip on each connection proves that both sessions are held before a third is
    // tried.
    ASSERT_TRUE(SendAll(a, RequestFrame("echo", 1, "x")) && SendAll(b, RequestFrame("echo", 1, "x")));
    uint8_t answer[6];
    ASSERT_EQ(::recv(a, answer, 6, MSG_WAITALL), 6);
    ASSERT_EQ(::recv(b, answer, 6, MSG_WAITALL), 6);
    EXPECT_FALSE(Serves());
    ::close(a);
    // The slot comes free only when the server notices that the first client has gone, hence the
    // polling.
    EXPECT_TRUE(Eventually([&] { return Serves(); }));
    ::close(b);
}

TEST_F(HostLinkServerTest, AClientThatReadsNothingIsDroppedOnceItsOutputPilesUp) {
    Start();
    vx::LogCapture log;
    // Made by hand and not with Connect, because the receive buffer has to be set before
    // connecting to bound the window from the start.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    const timeval patience{5, 0};  // a server that stops reading fails the test instead of hanging it
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience)), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Echoes of 800 KB each, never read: far past what the sockets buffer and the bound.
    const CBIBuffer request = RequestFrame("echo", 1, std::string(800 * 1024, 'e'));
    // Each request is within the 1 MiB frame limit, and 32 of them would be owed 25 MiB of echoes.
    // The loop ends early once a send fails, as it does when the server drops the connection.
    for (int i = 0; i < 32 && SendAll(fd, request); ++i) {
    }
    EXPECT_TRUE(Eventually([&] { return log.Contains("reads no output", "sim.framed_session"); }));
    ::close(fd);
    EXPECT_TRUE(Serves());
}

// The server runs in a child whose descriptor limit a burst of connections exhausts.
TEST(HostLinkServerLimitTest, ExhaustedDescriptorsDoNotStopLaterLogins) {
    // Carries the child's port to the parent.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        vx::SetLogLevel(0);
        sim::Backend backend;
        backend.SetHandler("echo",
                           [](const sim::SimRequest& r) { return std::optional<CBIBuffer>(r.bufBody); });
        sim::HostLinkServer server(backend, "127.0.0.1", 0);
        // The undefined-behaviour checker needs descriptors of its own to check a type it meets the
        // first time: meet the error types now, while there are some.
        boost::system::error_code system(EMFILE, boost::system::system_category());
        boost::system::error_code eof = boost::asio::error::eof;
        if (!system || !eof || system.message().empty()) ::_exit(1);
        // Descriptors that are already open stay open under the lower limit; only new ones are
        // refused. The port is written after this, so the burst cannot arrive before the limit
        // holds.
        const rlimit low{32, 32};
        ::setrlimit(RLIMIT_NOFILE, &low);
        const uint16_t port = server.Port();
        if (::write(pipeFds[1], &port, sizeof(port)) != sizeof(port)) ::_exit(1);
        // Nothing in the child calls Stop; the parent ends it with SIGKILL.
        server.Run();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    uint16_t port = 0;
    // Blocks until the child has written its port. The parent has closed its own write end, so a
    // child that exits early gives an end of file and a failed assertion instead of a hang.
    ASSERT_EQ(::read(pipeFds[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));

    std::vector<int> burst;
    for (int i = 0; i < 100; ++i) {
        const int fd = Connect(port);
        if (fd >= 0) burst.push_back(fd);
    }
    // The kernel completes connections into the listen queue without an accept, so more of them
    // succeed than the child, with 32 descriptors, can take.
    EXPECT_GE(burst.size(), 64u);
    for (int fd : burst) ::close(fd);

    const auto served = [port] {
        sim::RemoteBackend client("127.0.0.1", port);
        const auto answer = client.Connect() ? client.Handle({"echo", 7, CBIBuffer("ping")}) : std::nullopt;
        return answer && *answer == CBIBuffer("ping");
    };
    // The server first has to work through the closed burst and get its descriptors back, so the
    // first tries may fail.
    EXPECT_TRUE(Eventually(served));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
