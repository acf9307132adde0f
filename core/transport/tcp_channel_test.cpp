#include "core/transport/tcp_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "platform/base/clock.h"

namespace {

using boost::asio::ip::tcp;
using Frame = std::vector<uint8_t>;

// Waits in real time for what arrives over loopback; never for a time the protocol names.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

Frame MakeFrame(const std::string& content) {
    const auto len = static_cast<uint32_t>(content.size() + 4);
    Frame frame{static_cast<uint8_t>(len >> 24), static_cast<uint8_t>(len >> 16),
                static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    frame.insert(frame.end(), content.begin(), content.end());
    return frame;
}

// A server on loopback that accepts one connection and records the length-framed frames it reads.
class LoopbackPeer {
public:
    LoopbackPeer() : m_acceptor(m_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        m_port = m_acceptor.local_endpoint().port();
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackPeer() {
        // A blocking accept wakes only for a connection.
        boost::system::error_code ignored;
        tcp::socket waker(m_io);
        waker.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), m_port), ignored);
        waker.close(ignored);
        Drop();
        m_thread.join();
    }
    uint16_t Port() const { return m_port; }
    std::vector<Frame> Frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    size_t Count() const { return Frames().size(); }
    void Write(const Frame& bytes) { boost::asio::write(m_socket, boost::asio::buffer(bytes)); }
    void Drop() {
        boost::system::error_code ignored;
        std::lock_guard lock(m_mutex);
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

private:
    void Serve() {
        boost::system::error_code error;
        tcp::socket accepted(m_io);
        m_acceptor.accept(accepted, error);
        boost::system::error_code ignored;
        m_acceptor.close(ignored);  // one connection only
        {
            std::lock_guard lock(m_mutex);
            m_socket = std::move(accepted);
        }
        while (!error) {
            uint8_t head[4];
            boost::asio::read(m_socket, boost::asio::buffer(head), error);
            if (error) break;
            const uint32_t len = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
            Frame frame(head, head + 4);
            frame.resize(len);
            boost::asio::read(m_socket, boost::asio::buffer(frame.data() + 4, len - 4), error);
            std::lock_guard lock(m_mutex);
            m_frames.push_back(std::move(frame));
        }
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    tcp::socket m_socket{m_io};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

// Records the channel's events (they arrive on "Main").
class RecordingSink : public CBIIChannelExSink {
public:
    void OnConnect(int32_t result) override { Add("OnConnect(" + std::to_string(result) + ")"); }
    void OnRecv(uint32_t seqWord, const char* cmd, uint8_t* data, uint32_t len, bool freeData) override {
        Add("OnRecv(" + std::to_string(seqWord) + "," + (cmd ? cmd : "-") + "," +
            std::string(reinterpret_cast<char*>(data), len).substr(4) + "," + std::to_string(freeData) + ")");
    }
    void OnRecvPushMsg(uint64_t, uint64_t, uint32_t, uint64_t, uint32_t, const char*, uint8_t*, uint32_t,
                       bool) override {
        Add("OnRecvPushMsg");
    }
    void OnTimeOut(uint32_t cookie, int32_t reason) override {
        Add("OnTimeOut(" + std::to_string(cookie) + "," + std::to_string(reason) + ")");
    }
    void OnClose() override { Add("OnClose"); }

    std::vector<std::string> Events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& event) const {
        for (const auto& e : Events())
            if (e == event) return true;
        return false;
    }

private:
    void Add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class TcpChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartMainTask();
        core::RunOnMain([this] {
            m_channel = new CBITCPChannelEx;
            m_channel->SetSink(&m_sink);
        });
    }
    void TearDown() override {
        core::RunOnMain([this] { delete m_channel; });
    }
    void ConnectToPeer() {
        core::RunOnMain([this] { m_channel->Connect(0x7F000001, m_peer.Port()); });
        ASSERT_TRUE(WaitUntil([this] { return m_sink.Has("OnConnect(1)"); }));
    }
    uint32_t Send(const std::string& content, uint32_t tries, uint32_t timeoutMs, uint8_t report) {
        uint32_t cookie = 0;
        const Frame frame = MakeFrame(content);
        core::RunOnMain([&] {
            EXPECT_TRUE(m_channel->SendData("svc", 6 + (1u << 16), frame.data(),
                                            static_cast<uint32_t>(frame.size()), &cookie, tries, timeoutMs,
                                            report, 0));
        });
        return cookie;
    }
    std::vector<std::string> TimeOuts() const {
        std::vector<std::string> out;
        for (const auto& e : m_sink.Events())
            if (e.rfind("OnTimeOut", 0) == 0) out.push_back(e);
        return out;
    }

    // Installed before "Main" starts and never removed: "Main" keeps running after the test.
    vx::ManualClock* m_clock = [] {
        static auto* manual = new vx::ManualClock;
        vx::SetClock(manual);
        return manual;
    }();
    LoopbackPeer m_peer;
    RecordingSink m_sink;
    CBITCPChannelEx* m_channel = nullptr;
};

TEST(TcpChannelFraming, LengthFieldCountsTheWholeFrame) {
    struct Case {
        Frame bytes;
        bool ok;
        uint32_t len;
    } cases[] = {
        {{}, false, 0},
        {{0, 0, 0}, false, 0},
        {{0, 0, 0, 4}, true, 4},
        {{0x01, 0x02, 0x03, 0x04, 0xff}, true, 0x01020304},
    };
    for (const auto& c : cases) {
        uint32_t len = 99;
        EXPECT_EQ(
            CBITCPChannelEx::GetPacketLength(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &len),
            c.ok);
        EXPECT_EQ(len, c.len);
    }
}

// Try count 3, time-out 5000: sent at 0, 5 and 10 s, reported as timed out (reason 0) at 15 s.
TEST_F(TcpChannelTest, ResendsOnScheduleThenTimesOut) {
    ConnectToPeer();
    EXPECT_EQ(Send("a", 3, 5000, 1), 1u);
    EXPECT_EQ(Send("b", 1, 5000, 0), 2u);  // times out silently
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Count() == 2; }));
    m_clock->Advance(4000);
    m_clock->Advance(1000);
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Count() == 3; }));
    m_clock->Advance(5000);
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Count() == 4; }));
    m_clock->Advance(4000);
    EXPECT_TRUE(TimeOuts().empty());
    m_clock->Advance(1000);
    EXPECT_EQ(TimeOuts(), std::vector<std::string>{"OnTimeOut(1,0)"});
    const auto frames = m_peer.Frames();
    EXPECT_EQ(frames[0], MakeFrame("a"));
    EXPECT_EQ(frames[1], MakeFrame("b"));
    EXPECT_EQ(frames[2], MakeFrame("a"));
    EXPECT_EQ(frames[3], MakeFrame("a"));
}

// The processor removes a request once its reply came: it is neither resent nor timed out.
TEST_F(TcpChannelTest, ReplyArrivesWholeAndRemovedRequestStaysQuiet) {
    ConnectToPeer();
    const uint32_t cookie = Send("ping", 3, 5000, 1);
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Count() == 1; }));
    // One frame split over two writes, then two frames (one empty) in one write.
    const Frame reply = MakeFrame("pong");
    m_peer.Write(Frame(reply.begin(), reply.begin() + 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Frame rest(reply.begin() + 3, reply.end());
    const Frame empty = MakeFrame(""), second = MakeFrame("x");
    rest.insert(rest.end(), empty.begin(), empty.end());
    rest.insert(rest.end(), second.begin(), second.end());
    m_peer.Write(rest);
    ASSERT_TRUE(WaitUntil([this] { return m_sink.Events().size() == 4; }));
    EXPECT_EQ(m_sink.Events(), (std::vector<std::string>{"OnConnect(1)", "OnRecv(0,-,pong,0)",
                                                         "OnRecv(0,-,,0)", "OnRecv(0,-,x,0)"}));
    bool removed = false, again = true;
    core::RunOnMain([&] {
        removed = m_channel->RemoveSend(cookie);
        again = m_channel->RemoveSend(cookie);
    });
    EXPECT_TRUE(removed);
    EXPECT_FALSE(again);
    m_clock->Advance(20000);
    EXPECT_TRUE(TimeOuts().empty());
    EXPECT_EQ(m_peer.Count(), 1u);
}

TEST_F(TcpChannelTest, CloseReportsOnlyRequestsThatAskedUnlessSilent) {
    struct Case {
        uint32_t reason;
        std::vector<std::string> expected;
    } cases[] = {
        {255, {}}, {1, {"OnTimeOut(1,1)", "OnTimeOut(3,1)"}}, {0, {"OnTimeOut(1,0)", "OnTimeOut(3,0)"}}};
    for (const auto& c : cases) {
        RecordingSink sink;
        core::RunOnMain([&] {
            CBITCPChannelEx channel;  // never connected: the requests wait in the queue
            channel.SetSink(&sink);
            uint8_t byte = 1;
            uint32_t cookie = 0;
            channel.SendData("svc", 6, &byte, 1, &cookie, 3, 5000, 1, 0);
            channel.SendData("svc", 6, &byte, 1, &cookie, 3, 5000, 0, 0);
            channel.SendData("svc", 6, &byte, 1, &cookie, 3, 5000, 1, 0);
            EXPECT_FALSE(channel.SendData("svc", 6, &byte, 0, &cookie, 3, 5000, 1, 0));
            channel.Close(c.reason);
            EXPECT_FALSE(channel.RemoveSend(1));
        });
        EXPECT_EQ(sink.Events(), c.expected) << "reason " << c.reason;
    }
}

// The peer goes away: the sink hears OnClose, then every request that reports time-outs fails
// with reason 1.
TEST_F(TcpChannelTest, ConnectionLossClosesThenFailsPendingRequests) {
    ConnectToPeer();
    Send("a", 3, 5000, 1);
    Send("b", 3, 5000, 0);
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Count() == 2; }));
    m_peer.Drop();
    ASSERT_TRUE(WaitUntil([this] { return m_sink.Has("OnTimeOut(1,1)"); }));
    EXPECT_EQ(m_sink.Events(), (std::vector<std::string>{"OnConnect(1)", "OnClose", "OnTimeOut(1,1)"}));
}

// Without a connection requests still use up their tries on the tick and time out.
TEST_F(TcpChannelTest, RequestsTimeOutWithoutConnection) {
    Send("a", 3, 5000, 1);
    m_clock->Advance(15000);
    EXPECT_TRUE(TimeOuts().empty());
    m_clock->Advance(2000);
    EXPECT_EQ(TimeOuts(), std::vector<std::string>{"OnTimeOut(1,0)"});
}

// Other sends every 900 ms do not hold the tick back: a request of one try of 1000 ms queued without
// a connection uses its try on the first tick and times out on the second.
TEST_F(TcpChannelTest, SteadyTrafficWithoutConnectionLeavesTimeOutsOnSchedule) {
    Send("a", 1, 1000, 1);
    for (uint64_t elapsedMs = 900; elapsedMs <= 4500; elapsedMs += 900) {
        m_clock->Advance(900);
        Send("more", 100, 1000, 0);
        EXPECT_EQ(TimeOuts().size(), elapsedMs < 2000 ? 0u : 1u) << elapsedMs << " ms";
    }
    EXPECT_EQ(TimeOuts(), std::vector<std::string>{"OnTimeOut(1,0)"});
}

// A tick that falls while the connect is still under way spends no try: a request of one try queued
// right after `Connect` goes out once the connection stands.
TEST_F(TcpChannelTest, ATickDuringTheConnectSpendsNoTry) {
    constexpr uint32_t kTick = 1;
    core::RunOnMain([&] {
        m_channel->Connect(0x7F000001, m_peer.Port());
        Send("hello", 1, 5000, 1);
        // The connect's end reaches "Main" only from its loop, so here it is surely under way.
        m_channel->OnTimer(kTick);
    });
    ASSERT_TRUE(WaitUntil([this] { return m_sink.Has("OnConnect(1)"); }));
    ASSERT_TRUE(WaitUntil([this] { return m_peer.Frames().size() == 1; }));
    EXPECT_TRUE(TimeOuts().empty());
}

TEST_F(TcpChannelTest, RefusedConnectIsReported) {
    uint16_t closedPort = 0;
    {
        boost::asio::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        closedPort = probe.local_endpoint().port();
    }
    core::RunOnMain([&] { m_channel->Connect(0x7F000001, closedPort); });
    ASSERT_TRUE(WaitUntil([this] { return m_sink.Has("OnConnect(0)"); }));
}

}  // namespace
