// The base library's HTTP server on 127.0.0.1: routing by prefix, errors, files and streams by
// byte range, progress and completion, and sessions closed from outside.
#include "platform/base/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"
#include "platform/base/testing/loopback.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Status stays 0 when the connection fails or the server closes without a complete response head,
// which is how the tests recognise a session ended without an answer.
struct Answer {
    int status = 0;
    std::string head, body;
};

// A connected blocking socket, or -1.
int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && !vx::testing::ConnectLoopback(fd, port)) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it; on a failed connect it is already closed
    // here.
    return fd;
}

// A blocking client: sends `request`, reads until the server closes.
Answer Fetch(uint16_t port, const std::string& request) {
    Answer a;
    const int fd = Connect(port);
    if (fd < 0) return a;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    // Reading to the end works because the server closes the connection after its answer. A
    // receive error ends the loop as well, and whatever arrived before it is still parsed.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = all.substr(0, end);
    a.body = all.substr(end + 4);
    // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 206 ..." gives 206.
    a.status = std::atoi(a.head.c_str() + 9);
    return a;
}

// A stream held in memory, so that SendFile can be tested with a reader in place of a path. The
// second argument of Seek is ignored: an offset counts from the start.
class MemoryReader : public IVXStreamReader {
public:
    explicit MemoryReader(std::string data) : m_data(std::move(data)) {}
    bool Seek(int64_t offset, int) override {
        m_pos = static_cast<size_t>(offset);
        // An offset equal to the size is accepted and leaves nothing to read; one beyond it is
        // refused.
        return m_pos <= m_data.size();
    }
    void Close() override {}
    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    int64_t Read(void* out, int64_t size) override {
        // Cuts the read to what is left, so the end of the data shows as a short read and then 0.
        // With 13 bytes and the position at 7, a large read returns 6.
        const size_t n = std::min(static_cast<size_t>(size), m_data.size() - m_pos);
        std::memcpy(out, m_data.data() + m_pos, n);
        m_pos += n;
        return static_cast<int64_t>(n);
    }

private:
    std::string m_data;
    size_t m_pos = 0;
};

// Answers each request as the test's `answer` says, on the network thread.
class Owner : public CHttpRequestNotify, public CHttpNotify {
public:
    // Must be set before the test sends its first routed request, since OnRequest calls it without
    // checking that it holds a function.
    std::function<void(uint64_t, const std::string&)> answer;
    void OnRequest(uint64_t id, const std::string& request) override {
        {
            // The lock covers only the record. The answer runs after it is released, because it
            // calls the server, and a callback made from within that call on this thread would
            // block on the same mutex.
            std::lock_guard lock(m_mutex);
            requests.push_back(request);
        }
        answer(id, request);
    }
    void OnProgress(uint64_t, uint64_t done, uint64_t total, uint32_t, uint64_t) override {
        std::lock_guard lock(m_mutex);
        lastDone = done;
        EXPECT_LE(done, total);
    }
    void OnComplete(uint64_t, uint32_t code) override {
        {
            std::lock_guard lock(m_mutex);
            // The code is stored before the event is signalled, so a test woken by the event finds
            // it in the list.
            codes.push_back(code);
        }
        completed.Signal();
    }
    std::mutex m_mutex;
    std::vector<std::string> requests;
    std::vector<uint32_t> codes;
    uint64_t lastDone = 0;
    CVXEvent completed;
};

class HttpServerTest : public ::testing::Test {
protected:
    // 256 * 2^20 = 268435456 bytes.
    static constexpr uint64_t kBigFileBytes = 256 << 20;

    void SetUp() override {
        // Taking the first free port of a range lets the test run while other programs hold some
        // of these ports; 0 would mean that none could be opened.
        port = server->ListenInRange(18200, 18999);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server->IsListening(port));
        ASSERT_TRUE(server->RegisterPrefix(port, "GET /files", &owner));
        path = dir.Path() + "/data.bin";
        // The i / 256 term shifts the pattern by one for each block of 256: byte 0 is 0, while
        // byte 256 is 1792 + 1 = 1793, stored as 1. A body sent from an offset wrong by one block
        // therefore differs from the expected one.
        for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7 + i / 256));
        std::ofstream(path, std::ios::binary) << content;
    }
    // Sparse, and more than any socket buffer holds.
    std::string BigFile() {
        const std::string big = dir.Path() + "/big.bin";
        // The temporary stream is flushed and closed at the end of this statement, before truncate
        // extends the file; the extension reads as zeros.
        std::ofstream(big, std::ios::binary).put('x');
        EXPECT_EQ(::truncate(big.c_str(), kBigFileBytes), 0);
        return big;
    }
    void TearDown() override {
        // Once this returns, no OnRequest call is running or will follow, so the owner can be
        // destroyed with the fixture.
        server->UnregisterPrefix(port, "GET /files");
        server->ClosePort(port);
        EXPECT_FALSE(server->IsListening(port));
    }

    IHttpServer* server = GetHttpServerInstance();
    vx::testing::ScopedTempDir dir;
    Owner owner;
    uint16_t port = 0;
    std::string path;
    std::string content;
};

TEST_F(HttpServerTest, SendsTheFileOrTheRangeItWasAskedFor) {
    owner.answer = [&](uint64_t id, const std::string&) { server->SendFile(id, path, &owner, nullptr); };
    const uint64_t n = content.size();
    // `first` and `count` select the expected body from the content, here n = 300000 bytes. "-5"
    // means the last five, from 299995; "10-999999999" is cut at the end of the file and leaves
    // 299990 bytes; two ranges in one header give the whole file. The 416 case expects an empty
    // body.
    struct Case {
        std::string range;
        int status;
        uint64_t first, count;
    } cases[] = {
        {"", 200, 0, n},
        {"Range: bytes=100-199\r\n", 206, 100, 100},
        {"range: BYTES=299990-\r\n", 206, 299990, 10},
        {"Range: bytes=-5\r\n", 206, n - 5, 5},
        {"Range: bytes=10-999999999\r\n", 206, 10, n - 10},
        {"Range: bytes=1-2,5-6\r\n", 200, 0, n},
        {"Range: bytes=300000-\r\n", 416, 0, 0},
    };
    for (const Case& c : cases) {
        const Answer a = Fetch(port, "GET /files/x HTTP/1.1\r\nHost: h\r\n" + c.range + "\r\n");
        // Waiting for each completion before the next request keeps the codes in the order of the
        // cases and leaves no signal over for a later wait.
        ASSERT_TRUE(owner.completed.Wait(10000)) << c.range;
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.body, content.substr(c.first, c.count)) << c.range;
        if (c.status == 206) {
            // The header names the last byte inclusively, hence the - 1: for 100 bytes from 100 it
            // reads "bytes 100-199/300000".
            EXPECT_NE(a.head.find("Content-Range: bytes " + std::to_string(c.first) + "-" +
                                  std::to_string(c.first + c.count - 1) + "/" + std::to_string(n)),
                      std::string::npos);
        }
    }
    std::lock_guard lock(owner.m_mutex);
    // The unsatisfiable range also completes exactly once, with its own code, although the client
    // did get an answer.
    EXPECT_EQ(owner.codes, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, kHttpSrvErrRange}));
    EXPECT_EQ(owner.requests[1].rfind("GET /files/x HTTP/1.1\r\n", 0), 0u);
    // Progress counts file offsets, not bytes sent. The last file body was the whole file, and the
    // 416 answer after it must not move the value.
    EXPECT_EQ(owner.lastDone, n);
}

TEST_F(HttpServerTest, StreamsAReaderAndReportsAMissingFile) {
    owner.answer = [&](uint64_t id, const std::string& request) {
        if (request.find("/mem") != std::string::npos) {
            server->SendFile(id, "", &owner, std::make_unique<MemoryReader>("hello, device"));
        } else {
            server->SendFile(id, dir.Path() + "/absent", &owner, nullptr);
        }
    };
    // Byte 7 of the 13-byte text is the "d" of "device", so the range applies to a reader just as
    // it does to a file.
    Answer a = Fetch(port, "GET /files/mem HTTP/1.1\r\nRange: bytes=7-\r\n\r\n");
    ASSERT_TRUE(owner.completed.Wait(10000));
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, "device");
    a = Fetch(port, "GET /files/absent HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(owner.completed.Wait(10000));
    EXPECT_EQ(a.status, 0);  // closed without an answer
    std::lock_guard lock(owner.m_mutex);
    EXPECT_EQ(owner.codes, (std::vector<uint32_t>{0, kHttpSrvErrOpen}));
}

TEST_F(HttpServerTest, ErrorsUnroutedRequestsAndSessionsClosedFromOutside) {
    owner.answer = [&](uint64_t id, const std::string& request) {
        // The address is asked for inside the callback, while the session is still known to the
        // server; for an unknown one the text would be empty.
        EXPECT_EQ(server->GetPeerAddress(id), "127.0.0.1");
        if (request.find("/bad") != std::string::npos) {
            server->SendError(id, "Request Url Error ", 400);
        } else {
            server->CloseSession(id);
        }
    };
    Answer a = Fetch(port, "GET /files/bad HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Request Url Error ");
    EXPECT_EQ(Fetch(port, "GET /elsewhere HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_EQ(Fetch(port, "GET /files/close HTTP/1.1\r\n\r\n").status, 0);
    // A request line of over 20000 characters is cut off without any answer, not even a 404.
    EXPECT_EQ(Fetch(port, "GET /files/" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n").status, 0);
    std::lock_guard lock(owner.m_mutex);
    // Only "/bad" and "/close" reach the owner: "/elsewhere" does not match the prefix and the
    // overlong request is dropped before routing. SendError and CloseSession take no CHttpNotify,
    // so there are no completion codes either.
    EXPECT_EQ(owner.requests.size(), 2u);
    EXPECT_TRUE(owner.codes.empty());
}

// A receiver that reads the start of a big file and goes ends that session only: the process
// takes no signal from the failed send.
TEST_F(HttpServerTest, AReceiverClosingMidBodyEndsOnlyItsSession) {
    const std::string big = BigFile();
    owner.answer = [&](uint64_t id, const std::string&) { server->SendFile(id, big, &owner, nullptr); };
    // Both ways for a receiver to go are tried on the same port; the second round also shows that
    // the first left the server working.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /files/big HTTP/1.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        char buf[1000];
        size_t got = 0;
        // Reads exactly 1000 bytes, so the answer is certainly under way when the socket closes.
        // Each receive may overwrite the buffer, since only the count matters.
        while (got < sizeof buf) {
            const ssize_t n = ::recv(fd, buf, sizeof buf - got, 0);
            ASSERT_GT(n, 0);
            got += static_cast<size_t>(n);
        }
        if (reset) {
            // Lingering with a timeout of zero makes close drop the connection with a reset
            // instead of an orderly end.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
        ASSERT_TRUE(owner.completed.Wait(20000));
    }
    std::lock_guard lock(owner.m_mutex);
    EXPECT_EQ(owner.codes, (std::vector<uint32_t>{kHttpSrvErrSend, kHttpSrvErrSend}));
    // The file exceeds what the socket buffers take, so the server cannot have reached its end
    // before the send failed.
    EXPECT_LT(owner.lastDone, kBigFileBytes);
}

// Whether the server closed `fd` (read end or reset) within a real-time guard; bytes it sends
// before are skipped.
bool ClosedByServer(int fd) {
    // The guard is on the real clock, as the tests may hold the server's clock still. When it
    // expires, recv fails with EAGAIN and the function returns false instead of hanging.
    const timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        if (n < 0) return false;
    }
}

bool StillOpen(int fd) {
    char c;
    // Peeking without waiting consumes nothing. It gives EAGAIN only when the connection is open
    // and no data waits; a closed peer gives 0, and unread bytes give 1, so both count as not
    // open.
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

// Limits and deadlines on the manual clock; settings are read as connections come.
class HttpServerLimitsTest : public HttpServerTest {
protected:
    // Runs before SetUp opens the port, so every connection of these tests sees the short limits.
    HttpServerLimitsTest() {
        auto& settings = vx::Settings::Instance();
        settings.Set("http_server.head_timeout_ms", "5000");
        settings.Set("http_server.send_idle_ms", "7000");
        settings.Set("http_server.accept_backoff_ms", "100");
    }
    // Clears the settings, so that the limits do not carry over into later tests.
    ~HttpServerLimitsTest() override { vx::Settings::Instance().Clear(); }
    int Send(const std::string& text) {
        const int fd = Connect(port);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        // The socket stays open and belongs to the caller; several tests send an unfinished head
        // on purpose.
        return fd;
    }
    vx::ScopedManualClock clock;
    vx::LogCapture log;
};

TEST_F(HttpServerLimitsTest, PeersHoldingASessionAreClosedOnTheirDeadlineWhileOthersAreServed) {
    const std::string big = BigFile();
    owner.answer = [&](uint64_t id, const std::string& request) {
        server->SendFile(id, request.find("/big") != std::string::npos ? big : path, &owner, nullptr);
    };
    // A head that never ends: the next connection, accepted after it, is served meanwhile.
    const int slow = Send("GET /files/x HTTP/1.1\r\nHost: h");
    EXPECT_EQ(Fetch(port, "GET /files/x HTTP/1.1\r\n\r\n").body, content);
    ASSERT_TRUE(owner.completed.Wait(10000));
    // The clock has stood still since the slow connection was accepted, so 4999 of its 5000 ms
    // pass here and the next single millisecond reaches the deadline.
    clock->Advance(4999);
    EXPECT_TRUE(StillOpen(slow));
    clock->Advance(1);
    EXPECT_TRUE(ClosedByServer(slow));
    ::close(slow);

    // A receiver that stops reading: its session ends once no byte went out for the idle limit.
    const int stalled = Send("GET /files/big HTTP/1.1\r\n\r\n");
    // Its head must be read before the clock moves past the head limit, or that limit ends it.
    for (int i = 0; i < 10000; ++i) {
        {
            std::lock_guard lock(owner.m_mutex);
            // The slow connection never completed its head, so the first recorded request is the
            // small fetch and the second is the big file.
            if (owner.requests.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool ended = false;
    for (int i = 0; i < 5 && !ended; ++i) {  // the limit runs from the moment the socket filled up
        // A step taken while bytes still move does not end the session, as the idle limit starts
        // again with them. Hence up to five steps, each followed by a wait in real time.
        clock->Advance(7000);
        ended = owner.completed.Wait(2000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(Fetch(port, "GET /files/x HTTP/1.1\r\n\r\n").body, content);
    ASSERT_TRUE(owner.completed.Wait(10000));
    ::close(stalled);
    std::lock_guard lock(owner.m_mutex);
    // The stalled session ends with a send error between two fetches that succeed.
    EXPECT_EQ(owner.codes, (std::vector<uint32_t>{0, kHttpSrvErrSend, 0}));
    EXPECT_LT(owner.lastDone, kBigFileBytes);
}

TEST_F(HttpServerLimitsTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    vx::Settings::Instance().Set("http_server.max_sessions", "2");
    owner.answer = [&](uint64_t id, const std::string&) { server->SendFile(id, path, &owner, nullptr); };
    // Without the closing blank line these heads stay incomplete, so the first two sessions keep
    // their places while the third connects.
    const int first = Send("GET /files/x HTTP/1.1\r\n");
    const int second = Send("GET /files/x HTTP/1.1\r\n");
    const int third = Send("GET /files/x HTTP/1.1\r\n");
    EXPECT_TRUE(ClosedByServer(third));
    EXPECT_TRUE(StillOpen(first));
    ::send(first, "\r\n", 2, MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByServer(first));  // after the whole answer
    ASSERT_TRUE(owner.completed.Wait(10000));
    ::close(first);
    ::close(second);
    ::close(third);
    EXPECT_TRUE(log.Contains("2 sessions already", "base.http_server"));
}

// With every descriptor taken the accept fails; the port goes on listening and serves once
// descriptors are free again.
TEST_F(HttpServerLimitsTest, AnAcceptWithoutDescriptorsPausesAndTheServerListensOn) {
    owner.answer = [&](uint64_t id, const std::string&) { server->SendFile(id, path, &owner, nullptr); };
    // The sanitizers check a virtual call they have not seen before with descriptors of their
    // own: the calls of the failed accept's road are made once while descriptors are still free.
    EXPECT_EQ(Fetch(port, "GET /files/x HTTP/1.1\r\n\r\n").body, content);
    ASSERT_TRUE(owner.completed.Wait(10000));
    (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
    vxsyslog(VXLOG_WARNING, "test", __LINE__, "descriptors run out next");
    // This socket is created while descriptors are free; connecting it later needs no new one in
    // the client.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = old;
    // The limit is one above the highest number allowed. Setting it just over the highest
    // descriptor in use means that few copies are needed to run out.
    low.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(client)) >= 0;) taken.push_back(fd);
    // The kernel completes the connection in the listen queue, so this succeeds although the
    // server cannot accept it yet.
    ASSERT_TRUE(vx::testing::ConnectLoopback(client, port));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.Contains("accept failed", "base.http_server") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const int fd : taken) ::close(fd);
    // Descriptors and limit are restored before the log is asserted, so a failure there does not
    // leave the process without descriptors for the tests that follow.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(log.Contains("accept failed", "base.http_server"));
    EXPECT_TRUE(server->IsListening(port));

    const std::string request = "GET /files/x HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The pause starts after the failure is logged, so the clock steps by the pause until the
    // request is served; far below the head's limit, which runs from the accept.
    bool served = false;
    // A step that does not serve the request costs a second of real time, so 30 seconds allow
    // about 30 steps, or 3000 ms on the manual clock, below the 5000 ms head limit.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !served && std::chrono::steady_clock::now() < end;) {
        clock->Advance(100);
        served = owner.completed.Wait(1000);
    }
    ASSERT_TRUE(served);
    EXPECT_TRUE(ClosedByServer(client));
    ::close(client);
    EXPECT_EQ(Fetch(port, request).body, content);
}

TEST(HttpInfoParserTest, GetRangeReadsTheFirstByte) {
    // A start value other than 0 shows that the parser writes the offset itself.
    uint64_t offset = 9;
    EXPECT_TRUE(CHttpInfoParser::GetRange("GET / HTTP/1.1\r\nRange: bytes=1234-\r\n\r\n", offset));
    EXPECT_EQ(offset, 1234u);
    for (const char* r :
         {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=-5\r\n\r\n",
          "GET / HTTP/1.1\r\nRange: items=5-\r\n\r\n", "GET / HTTP/1.1\r\nX-Range: bytes=5-\r\n\r\n"}) {
        EXPECT_FALSE(CHttpInfoParser::GetRange(r, offset)) << r;
        // A failed read must reset the offset, not leave the 1234 of the earlier success.
        EXPECT_EQ(offset, 0u);
    }
}

}  // namespace
