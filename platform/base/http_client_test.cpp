// The HTTP client against a loopback peer that answers each connection with bytes written out by
// hand, so lengths, caps and broken answers are exact.
#include "platform/base/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/loopback.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"

namespace {

// Answers connection i with answers[i] (or the last one), after reading the request; an empty
// answer keeps the connection open and silent until the peer goes.
class CannedPeer {
public:
    // The listening socket and its port exist before the thread starts, so Url can be used as soon
    // as the constructor returns.
    explicit CannedPeer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
        m_listen = vx::testing::ListenOnLoopback(m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting the socket down wakes a thread blocked in accept. The join also waits for a
    // connection still being served, so the client has to drop a silent one first.
    ~CannedPeer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    std::string Url(const std::string& path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Empty when there was no connection i, which lets a test show that nobody called.
    std::string Request(size_t i) {
        std::lock_guard lock(m_mutex);
        return i < m_requests.size() ? m_requests[i] : "";
    }

private:
    // Serves one connection at a time and closes it after one answer, so each request and each
    // redirect hop takes the next entry of the list.
    void Serve() {
        for (size_t i = 0; !m_stop; ++i) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            std::string req;
            char buf[65536];
            size_t need = std::string::npos;
            // Reads until the head is complete, then until the body is too. `need` stays npos
            // while the length is unknown.
            while (need == std::string::npos || req.size() < need) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, n);
                const size_t end = req.find("\r\n\r\n");
                if (need == std::string::npos && end != std::string::npos) {
                    const size_t cl = req.find("Content-Length: ");
                    // A head whose blank line starts at 96, with a Content-Length of 200000, needs
                    // 96 + 4 + 200000 = 200100 bytes. The test against `end` keeps text in the
                    // body from passing as the header.
                    need =
                        end + 4 + (cl != std::string::npos && cl < end ? std::stoul(req.substr(cl + 16)) : 0);
                }
            }
            {
                // Recorded before the answer goes out, so a test that has seen the completion
                // finds the request here.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req);
            }
            // With three answers, connections 0, 1 and 2 take their own and connection 5 takes the
            // last.
            const std::string& answer = m_answers[std::min(i, m_answers.size() - 1)];
            if (answer.empty()) {
                // Returns once the client closes its end.
                while (::recv(fd, buf, sizeof buf, 0) > 0) {
                }
            } else {
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    std::vector<std::string> m_answers;
    int m_listen;
    uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Records the reports and checks they arrive on the client's task.
class Recorder : public IHttpClientSink {
public:
    explicit Recorder(CVXTaskBase* task) : m_pTask(task) {}
    void OnDownloadStart(uint64_t status, uint64_t length) override {
        EXPECT_EQ(CVXTaskBase::GetCurrentTask(), m_pTask);
        m_u64Status = status;
    }
    void OnProgress(uint64_t done, uint64_t total, uint32_t upload, uint64_t user) override {
        EXPECT_EQ(CVXTaskBase::GetCurrentTask(), m_pTask);
        m_u64LastDone = done;
        m_dwUpload = upload;
        m_u64User = user;
    }
    void OnDownloadComplete(uint32_t code) override {
        EXPECT_EQ(CVXTaskBase::GetCurrentTask(), m_pTask);
        m_dwCode = code;
        ++m_nCompletions;
        // Signalled last, so the waiting test thread finds the code and the count already set.
        m_done.Signal();
    }
    CVXTaskBase* m_pTask;
    uint64_t m_u64Status = 0, m_u64LastDone = 0, m_u64User = 0;
    // The starting values match no result the tests expect, so a report that never came shows up.
    uint32_t m_dwUpload = 9, m_dwCode = 999;
    std::atomic<int> m_nCompletions{0};
    // Tests with several requests wait on this again for each, so a Wait has to use up the signal.
    CVXEvent m_done;
};

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() { m_task.Start(); }
    // The client is deleted on its own task, which must therefore still be running. A test that
    // made no client deletes null, which does nothing.
    ~HttpClientTest() override {
        OnTask([&] { delete m_pClient; });
        m_task.Stop();
    }
    // Callers read what `fn` wrote right after this returns, so it must not return before `fn` has
    // run.
    void OnTask(const std::function<void()>& fn) { vx::testing::RunOnTask(m_task, fn); }
    void Make() {
        OnTask([&] {
            // Null picks the current task, which is m_task because this runs there.
            m_pClient = vx_create_httpclient(nullptr);
            m_pClient->SetSink(&m_rec);
        });
    }
    std::string Header(const std::string& name) {
        std::string v;
        OnTask([&] { m_pClient->GetResponseHeader(name, v); });
        return v;
    }
    // Copies the bytes while on the task, since the client's buffer lasts only until its next
    // request.
    std::string Body() {
        std::string b;
        OnTask([&] {
            const uint8_t* p;
            size_t n;
            m_pClient->GetResponseBody(p, n);
            b.assign(reinterpret_cast<const char*>(p), n);
        });
        return b;
    }

    CVXTaskIO m_task{"HttpClientTest", 10, 1};
    Recorder m_rec{&m_task};
    IHttpClient* m_pClient = nullptr;
};

// Covers a whole post: what the peer receives, what the client shows of the answer, and the return
// of the body to the caller.
TEST_F(HttpClientTest, PostCarriesHeadersAndBodyAndReadsTheAnswer) {
    CannedPeer peer(
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nuser-returncode: 7\r\nRange: 1\r\nRange: 42\r\n\r\nhello"});
    Make();
    // Larger than the peer's 65536-byte buffer, so the body takes several reads to arrive.
    const std::string body(200000, 'b');
    OnTask([&] {
        m_pClient->SetUserValue(77);
        m_pClient->AddHeader(u"Range: bytes=0-199999");
        ASSERT_TRUE(m_pClient->PostData(peer.Url(), vx::stream(std::string_view(body))));
    });
    ASSERT_TRUE(m_rec.m_done.Wait(20000));
    EXPECT_EQ(m_rec.m_dwCode, 0u);
    EXPECT_EQ(m_rec.m_u64Status, 200u);
    EXPECT_EQ(m_rec.m_u64User, 77u);
    EXPECT_EQ(Body(), "hello");
    // The peer sent this name in lowercase, so the lookup has to ignore case.
    EXPECT_EQ(Header("User-ReturnCode"), "7");
    EXPECT_EQ(Header("Range"), "42");  // the last of a repeated header
    OnTask([&] { EXPECT_EQ(m_pClient->GetStatusCode(), 200u); });
    const std::string req = peer.Request(0);
    EXPECT_NE(req.find("POST /x HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(req.find("\r\nRange: bytes=0-199999\r\n"), std::string::npos);
    EXPECT_EQ(req.find("Expect:"), std::string::npos);
    // The request must end with exactly the body, all 200000 bytes of it.
    EXPECT_EQ(req.substr(req.size() - body.size()), body);
    // The body comes back, once.
    OnTask([&] {
        // The first call moves the body out of the completed request, so the second finds nothing.
        const vx::stream back = m_pClient->TakePostBody();
        EXPECT_TRUE(back == vx::stream(std::string_view(body)));
        EXPECT_TRUE(m_pClient->TakePostBody().IsEmpty());
    });
}

// One client runs through the cases in turn, so each also shows that it can start again after the
// one before.
TEST_F(HttpClientTest, FailuresEndWithTheirCode) {
    struct Case {
        std::string answer;
        uint64_t cap;
        uint32_t code;
    };
    // The two answers of 11 bytes pass the cap of 10 in different ways. One announces its length,
    // which curl can refuse at once; the chunked one (b is 11 in hex) announces none and is
    // stopped as its bytes arrive. The last case fills the cap exactly and succeeds.
    const Case cases[] = {
        {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nUser-ReturnCode: -29212\r\n\r\n", 0, 503},
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", 0, 18},    // short body
        {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789A", 10, 63},  // past the cap
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789A\r\n0\r\n\r\n", 10, 63},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 10, 0},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CannedPeer peer({c.answer});
        OnTask([&] { ASSERT_TRUE(m_pClient->DownloadToMemory(vx::Utf8ToUtf16(peer.Url()), c.cap)); });
        ASSERT_TRUE(m_rec.m_done.Wait(20000));
        EXPECT_EQ(m_rec.m_dwCode, c.code);
    }
    // The last answer had no such header, so the one from the 503 must not linger.
    EXPECT_EQ(Header("User-ReturnCode"), "");
}

TEST_F(HttpClientTest, FileDownloadStopsAtItsCap) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/out";
    CannedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef"});
    Make();
    OnTask([&] { ASSERT_TRUE(m_pClient->DownloadToFile(peer.Url(), path, 0, 1)); });
    ASSERT_TRUE(m_rec.m_done.Wait(20000));
    EXPECT_EQ(m_rec.m_dwCode, 0u);
    vx::stream bytes;
    // The file can be read as soon as the completion is seen, because it is closed before that is
    // posted.
    ASSERT_TRUE(vx::io::ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes.View(), "abcdef");
    // The peer gives the same 6 bytes again, now against a cap of 4.
    OnTask([&] { ASSERT_TRUE(m_pClient->DownloadToFile(peer.Url(), path, 4, 1)); });
    ASSERT_TRUE(m_rec.m_done.Wait(20000));
    EXPECT_EQ(m_rec.m_dwCode, 63u);
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToTheSameHostAndPort) {
    CannedPeer elsewhere({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere"});
    // The first download uses connections 0 and 1, the redirect to /y and its answer; the second
    // uses connection 2 and is sent to the other peer.
    CannedPeer peer({"HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n",
                     "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere",
                     "HTTP/1.1 302 Found\r\nLocation: " + elsewhere.Url() + "\r\nContent-Length: 0\r\n\r\n"});
    Make();
    for (const char* expected : {"here", ""}) {
        SCOPED_TRACE(expected);
        OnTask([&] {
            m_pClient->SetFollowRedirects(true);
            m_pClient->SetMaxRedirects(60);
            ASSERT_TRUE(m_pClient->DownloadToMemory(vx::Utf8ToUtf16(peer.Url()), 0));
        });
        ASSERT_TRUE(m_rec.m_done.Wait(20000));
        // The refused redirect ends with its own status as the code and with an empty body.
        EXPECT_EQ(m_rec.m_dwCode, *expected ? 0u : 302u);
        EXPECT_EQ(Body(), expected);
    }
    EXPECT_EQ(peer.Request(1).rfind("GET /y HTTP/1.1\r\n", 0), 0u);
    // No request reached the other peer.
    EXPECT_EQ(elsewhere.Request(0), "");
}

// Shows that a silent peer trips the connect limit at its exact millisecond, and that a cancelled
// request reports nothing even after its limits have passed.
TEST(HttpClientClockTest, SilentPeerTimesOutOnTheManualClockAndCancelIsSilent) {
    vx::ScopedManualClock clock;
    CVXTaskIO task("HttpClientClock", 10, 1);
    task.Start();
    Recorder rec(&task);
    CannedPeer peer({""});
    IHttpClient* client = nullptr;
    auto onTask = [&](const std::function<void()>& fn) { vx::testing::RunOnTask(task, fn); };
    onTask([&] {
        client = vx_create_httpclient(nullptr);
        client->SetSink(&rec);
        // The connect limit of 20000 runs out before the stall limit of 60000, and with 0 the
        // whole request has no limit.
        client->SetTimeouts(20000, 60000, 0);
        ASSERT_TRUE(client->DownloadToMemory(vx::Utf8ToUtf16(peer.Url()), 0));
    });
    // One millisecond short of the limit nothing may be reported; the next step reaches 20000. The
    // count is read straight after, so Advance must have run the due timers by then.
    clock->Advance(19999);
    EXPECT_EQ(rec.m_nCompletions, 0);
    clock->Advance(1);
    EXPECT_EQ(rec.m_nCompletions, 1);
    EXPECT_EQ(rec.m_dwCode, kHttpErrTimeout);

    onTask([&] {
        ASSERT_TRUE(client->DownloadToMemory(vx::Utf8ToUtf16(peer.Url()), 0));
        client->Cancel();
    });
    // Goes past both the 20000 and the 60000 limits, so a timer left armed by Cancel would raise
    // the count.
    clock->Advance(120000);
    EXPECT_EQ(rec.m_nCompletions, 1);
    // Closes the client's connection as well, which lets the peer's thread end when the peer is
    // destroyed.
    onTask([&] { delete client; });
}

// A client's owner may cancel it and end its task while the answer is arriving (a transfer whose
// twin won): the network thread must not report into the task after the cancel.
TEST(HttpClientLifetimeTest, ATaskEndedRightAfterItsClientIsCancelledGetsNoLateReport) {
    CannedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
    // The 300 rounds take the delay below through 0, 20 and so on up to 580 microseconds, ten
    // times each, so that cancels land before, during and after the answer.
    for (int i = 0; i < 300; ++i) {
        auto task = std::make_unique<CVXTaskIO>("HttpClientLifetime", 10, 1);
        task->Start();
        IHttpClient* client = nullptr;
        vx::testing::RunOnTask(*task, [&] {
            client = vx_create_httpclient(nullptr);
            ASSERT_TRUE(client->DownloadToMemory(vx::Utf8ToUtf16(peer.Url()), 0));
        });
        // Around the time the answer comes in.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 30 * 20));
        // Deleting the client cancels its request. The task is destroyed right after, so a later
        // post by the network thread would reach freed memory.
        vx::testing::RunOnTask(*task, [&] { delete client; });
        task->Stop();
        task.reset();
    }
}

}  // namespace
