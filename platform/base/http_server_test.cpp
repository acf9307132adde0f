// The base library's HTTP server on 127.0.0.1: routing by prefix, errors, files and streams by
// byte range, progress and completion, and sessions closed from outside.
#include "platform/base/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/base/sync.h"
#include "platform/base/testing/temp_dir.h"

namespace {

struct Answer {
    int status = 0;
    std::string head, body;
};

// A blocking client: sends `request`, reads until the server closes.
Answer Fetch(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Answer a;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return a;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
    ::close(fd);
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = all.substr(0, end);
    a.body = all.substr(end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    return a;
}

class MemoryReader : public IVXStreamReader {
public:
    explicit MemoryReader(std::string data) : m_data(std::move(data)) {}
    bool Seek(int64_t offset, int) override {
        m_pos = static_cast<size_t>(offset);
        return m_pos <= m_data.size();
    }
    void Close() override {}
    int64_t GetSize() override { return static_cast<int64_t>(m_data.size()); }
    int64_t Read(void* out, int64_t size) override {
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
    std::function<void(uint64_t, const std::string&)> answer;
    void OnRequest(uint64_t id, const std::string& request) override {
        {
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
    void SetUp() override {
        port = server->ListenInRange(18200, 18999);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server->IsListening(port));
        ASSERT_TRUE(server->RegisterPrefix(port, "GET /files", &owner));
        path = dir.Path() + "/data.bin";
        for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7 + i / 256));
        std::ofstream(path, std::ios::binary) << content;
    }
    void TearDown() override {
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
        ASSERT_TRUE(owner.completed.Wait(10000)) << c.range;
        EXPECT_EQ(a.status, c.status) << c.range;
        EXPECT_EQ(a.body, content.substr(c.first, c.count)) << c.range;
        if (c.status == 206) {
            EXPECT_NE(a.head.find("Content-Range: bytes " + std::to_string(c.first) + "-" +
                                  std::to_string(c.first + c.count - 1) + "/" + std::to_string(n)),
                      std::string::npos);
        }
    }
    std::lock_guard lock(owner.m_mutex);
    EXPECT_EQ(owner.codes, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, kHttpSrvErrRange}));
    EXPECT_EQ(owner.requests[1].rfind("GET /files/x HTTP/1.1\r\n", 0), 0u);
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
    EXPECT_EQ(Fetch(port, "GET /files/" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n").status, 0);
    std::lock_guard lock(owner.m_mutex);
    EXPECT_EQ(owner.requests.size(), 2u);
    EXPECT_TRUE(owner.codes.empty());
}

TEST(HttpInfoParserTest, GetRangeReadsTheFirstByte) {
    uint64_t offset = 9;
    EXPECT_TRUE(CHttpInfoParser::GetRange("GET / HTTP/1.1\r\nRange: bytes=1234-\r\n\r\n", offset));
    EXPECT_EQ(offset, 1234u);
    for (const char* r :
         {"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nRange: bytes=-5\r\n\r\n",
          "GET / HTTP/1.1\r\nRange: items=5-\r\n\r\n", "GET / HTTP/1.1\r\nX-Range: bytes=5-\r\n\r\n"}) {
        EXPECT_FALSE(CHttpInfoParser::GetRange(r, offset)) << r;
        EXPECT_EQ(offset, 0u);
    }
}

}  // namespace
