#include "platform/base/tcp_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/task.h"
#include "platform/base/testing/held_net_thread.h"
#include "platform/base/testing/run_on_task.h"

namespace {

// Waits in real time for what arrives over loopback; never for a time the protocol names.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

bool Length32(const uint8_t* data, uint32_t len, uint32_t* packetLen) {
    if (len < 4) return false;
    *packetLen = (data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    return true;
}

// A listening socket on loopback that takes `backlog` connections into its queue and accepts none
// unless asked.
struct Listener {
    explicit Listener(int backlog) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, backlog);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

class Recorder : public CVXITCPCnnSocketSink, public CVXICombineTCPSocketSink {
public:
    void OnConnect(CVXTCPCnnSocket*, bool success) override { Add(success ? "connect" : "connect-failed"); }
    void OnRecv(CVXCombineTCPSocket* socket, const uint8_t* data, uint32_t len) override {
        Add("recv:" + std::string(reinterpret_cast<const char*>(data) + 4, len - 4));
        if (deleteOnRecv) delete socket;
    }
    void OnSend(CVXCombineTCPSocket*) override { Add("send"); }
    void OnClose(CVXCombineTCPSocket*) override { Add("close"); }

    std::vector<std::string> Events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool deleteOnRecv = false;

private:
    void Add(std::string e) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override { m_task.Start(); }
    void OnOwner(const std::function<void()>& fn) { vx::testing::RunOnTask(m_task, fn); }
    // A combined socket on `owner`, attached to a connection that `server` accepted, receiving unless
    // told otherwise.
    CVXCombineTCPSocket* Connected(Listener& server, int& accepted) {
        return Connected(server, accepted, m_task, true);
    }
    CVXCombineTCPSocket* Connected(Listener& server, int& accepted, CVXTaskBase& owner, bool receive) {
        CVXTCPCnnSocket* cnn = nullptr;
        vx::testing::RunOnTask(owner, [&] {
            cnn = VXCreateCnnTCPSocket();
            cnn->SetSink(&m_rec);
            EXPECT_TRUE(cnn->Connect("127.0.0.1", server.port, 5000));
        });
        if (!WaitUntil([&] { return !m_rec.Events().empty(); })) {
            ADD_FAILURE() << "no connect reported";
            return nullptr;
        }
        accepted = ::accept(server.fd, nullptr, nullptr);
        CVXCombineTCPSocket* socket = nullptr;
        vx::testing::RunOnTask(owner, [&] {
            socket = VXCreateCombineTCPSocket();
            socket->SetSink(&m_rec);
            socket->SetPacketLengthInfo(4, &Length32, 1);  // at most 1 KiB
            EXPECT_TRUE(socket->Attach(cnn->DetachSocket()));
            if (receive) socket->EventSelect(kVXSockEventRecv);
            delete cnn;
        });
        return socket;
    }

    // Installed before the task starts and never removed: tasks outlive the test body.
    vx::ManualClock* m_clock = [] {
        static auto* manual = new vx::ManualClock;
        vx::SetClock(manual);
        return manual;
    }();
    CVXTaskIO m_task{"Owner", 10, 1};
    Recorder m_rec;
};

// The owner may go right after deleting its connecting socket, while the connect has not yet ended:
// that end must not reach the task that went.
TEST_F(TcpSocketTest, AConnectThatEndsAfterItsSocketAndOwnerWentPostsNothing) {
    Listener server(4);
    auto owner = std::make_unique<CVXTaskIO>("GoneOwner", 10, 1);
    owner->Start();
    vx::testing::RunOnTask(*owner, [&] {
        CVXTCPCnnSocket* cnn = VXCreateCnnTCPSocket();
        cnn->SetSink(&m_rec);
        EXPECT_TRUE(cnn->Connect("127.0.0.1", server.port, 5000));
        delete cnn;
    });
    owner.reset();
    EXPECT_TRUE(m_rec.Events().empty());
}

// The same for a connected socket: packets waiting when its owner deleted it and went must not reach
// the task that went.
TEST_F(TcpSocketTest, PacketsReadAfterTheSocketAndItsOwnerWentPostNothing) {
    Listener server(4);
    int peer = -1;
    auto owner = std::make_unique<CVXTaskIO>("GoneOwner", 10, 1);
    owner->Start();
    CVXCombineTCPSocket* socket = Connected(server, peer, *owner, false);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(::send(peer, "\x00\x00\x00\x05x", 5, 0), 5);
    vx::testing::RunOnTask(*owner, [&] {
        socket->EventSelect(kVXSockEventRecv);
        delete socket;
    });
    owner.reset();
    EXPECT_EQ(m_rec.Events(), std::vector<std::string>{"connect"});
    ::close(peer);
}

// A connect that does not complete fails after its time-out on the task's clock.
TEST_F(TcpSocketTest, ConnectTimesOutOnTheClock) {
    Listener full(0);
    // Fill the accept queue so that further handshakes go unanswered: connect until one handshake
    // stays unanswered (a loaded machine completes the first ones late, so no fixed count or sleep).
    std::vector<int> fillers;
    for (bool unanswered = false; !unanswered && fillers.size() < 64;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(full.port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        unanswered = ::poll(&p, 1, 300) == 0;
    }
    CVXTCPCnnSocket* cnn = nullptr;
    OnOwner([&] {
        cnn = VXCreateCnnTCPSocket();
        cnn->SetSink(&m_rec);
        EXPECT_TRUE(cnn->Connect("127.0.0.1", full.port, 5000));
        EXPECT_FALSE(cnn->Connect("127.0.0.1", full.port, 5000));  // one connect per socket
    });
    m_clock->Advance(4999);
    EXPECT_TRUE(m_rec.Events().empty());
    m_clock->Advance(1);
    EXPECT_EQ(m_rec.Events(), std::vector<std::string>{"connect-failed"});
    OnOwner([&] {
        EXPECT_EQ(cnn->DetachSocket(), kVXInvalidSocket);
        delete cnn;
    });
    for (int fd : fillers) ::close(fd);
}

// A sink may delete the socket inside OnRecv: the packets still buffered are not delivered.
TEST_F(TcpSocketTest, SocketDeletedInItsCallbackReportsNothingMore) {
    Listener server(4);
    int peer = -1;
    m_rec.deleteOnRecv = true;
    Connected(server, peer);
    const char bytes[] =
        "\x00\x00\x00\x05"
        "a"
        "\x00\x00\x00\x05"
        "b";
    ASSERT_EQ(::send(peer, bytes, 10, 0), 10);
    ASSERT_TRUE(WaitUntil([&] { return m_rec.Events().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    OnOwner([] {});
    EXPECT_EQ(m_rec.Events(), (std::vector<std::string>{"connect", "recv:a"}));
    ::close(peer);
}

// A packet longer than the limit ends the connection; a send-ready report follows a request.
TEST_F(TcpSocketTest, OverlongPacketClosesTheConnection) {
    Listener server(4);
    int peer = -1;
    CVXCombineTCPSocket* socket = Connected(server, peer);
    ASSERT_NE(socket, nullptr);
    OnOwner([&] { socket->EventSelect(kVXSockEventSend); });
    ASSERT_TRUE(WaitUntil([&] { return m_rec.Events().size() == 2; }));
    const char bytes[] = "\x00\x00\x04\x01";  // 1025 bytes announced
    ASSERT_EQ(::send(peer, bytes, 4, 0), 4);
    ASSERT_TRUE(WaitUntil([&] { return m_rec.Events().size() == 3; }));
    EXPECT_EQ(m_rec.Events(), (std::vector<std::string>{"connect", "send", "close"}));
    OnOwner([&] {
        const uint8_t byte = 1;
        EXPECT_EQ(socket->Send(&byte, 1), -1);
        delete socket;
    });
    ::close(peer);
}

// The owner task does its sockets' I/O itself: the connect, a packet and the end of the connection
// all reach it while the network thread is held still.
TEST_F(TcpSocketTest, TheOwnerTaskDoesItsSocketsIoWithoutTheNetworkThread) {
    Listener server(4);
    int peer = -1;
    bool reported = false;
    CVXCombineTCPSocket* socket = nullptr;
    {
        vx::testing::HeldNetThread net;
        socket = Connected(server, peer);
        if (socket) {
            EXPECT_EQ(::send(peer, "\x00\x00\x00\x05z", 5, 0), 5);
            ::close(peer);
            reported = WaitUntil([&] { return m_rec.Events().size() == 3; });
        }
        net.ReleaseAndDrain();
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(m_rec.Events(), (std::vector<std::string>{"connect", "recv:z", "close"}));
    OnOwner([&] { delete socket; });
}

}  // namespace
