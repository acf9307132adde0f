// The host's download object against a loopback peer whose answer a test chooses per request.
#include "platform/host/mv_http_download.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/host_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Answers each request with what the handler makes of it; a handler that answers status 0 holds the
// connection silent until the peer goes.
class Peer {
public:
    // Port 0 lets the system choose a free port, which Url reads back from the acceptor. The
    // accept thread starts in the body, when every member it uses has been constructed.
    explicit Peer(std::function<Response(const Request&)> handler)
        : m_handler(std::move(handler)), m_acceptor(m_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~Peer() {
        // The order matters: the flag is set before the shutdown wakes accept, so Serve sees it
        // and returns. Once m_thread is joined, no socket or connection thread can be added, and
        // both lists can be walked to their end.
        m_bStop = true;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_thread.join();
        {
            std::lock_guard lock(m_mutex);
            // Ends the reads that connection threads are blocked in, on idle kept connections as
            // well as on held requests; without it the joins below could wait forever.
            for (auto& s : m_sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
        }
        // Joined without m_mutex, because a connection thread may still need it to record its last
        // request.
        for (auto& t : m_connections) t.join();
    }
    std::wstring Url(const std::string& path = "/icon") const {
        return Util::Convert::Utf8ToWS("http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + path);
    }
    // The requests as they came, for checking what was sent.
    std::vector<Request> Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve() {
        while (!m_bStop) {
            auto sock = std::make_shared<tcp::socket>(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(*sock, ec);
            if (ec || m_bStop) return;
            // Held to the end of the turn, so the destructor's lists stay in step and the new
            // thread cannot record a request before both entries are made.
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(sock);
            m_connections.emplace_back([this, sock] {
                // Lives as long as the connection, since a read may take in bytes that belong to
                // the next request.
                boost::beast::flat_buffer buffer;
                for (;;) {  // the client keeps its connection for the next request
                    Request request;
                    boost::system::error_code error;
                    http::read(*sock, buffer, request, error);
                    if (error) return;
                    {
                        std::lock_guard lock(m_mutex);
                        // Recorded before the handler runs, so a test that has its result, or
                        // waits on a held request, finds the request in Requests().
                        m_requests.push_back(request);
                    }
                    Response response = m_handler(request);
                    // Status 0 means no answer at all. Reading on discards what comes and returns
                    // 0 once the client closes or the destructor shuts the socket down.
                    if (response.result_int() == 0) {
                        char byte;
                        while (sock->read_some(boost::asio::buffer(&byte, 1), error) > 0) {
                        }
                        return;
                    }
                    response.version(11);
                    // Sets the Content-Length from the body, so the client can tell where the
                    // answer ends while the connection stays open.
                    response.prepare_payload();
                    http::write(*sock, response, error);
                    if (error) return;
                }
            });
        }
    }

    std::function<Response(const Request&)> m_handler;
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_bStop{false};
    // Guards m_requests, m_sockets and m_connections against the accept thread, the connection
    // threads and the test's own thread.
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::list<std::shared_ptr<tcp::socket>> m_sockets;
    std::list<std::thread> m_connections;
    std::thread m_thread;
};

// The status is a plain number so that 0, the silent answer, can be passed too. A null
// lastModified leaves the header out.
Response Answer(unsigned status, std::string body = {}, const char* lastModified = nullptr) {
    Response response{static_cast<http::status>(status), 11};
    response.body() = std::move(body);
    if (lastModified) response.set(http::field::last_modified, lastModified);
    return response;
}

// Records the reports; its own deletion of the object, when asked, happens inside the report.
class Sink : public CMVHttpDownloadSink {
public:
    void OnDownloadComplete(CMVHttpDownload* download, int32_t result) override {
        // Stays false after a single report off the main loop, so one check at the end of a test
        // covers all its reports.
        onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
        results.push_back(result);
        // Copied while the object still exists, since the branch below may delete it and later
        // checks read only these copies.
        if (download == owned) {
            path = download->GetDownloadedFilePath();
            lastModified = download->GetLastModifyTime().GetTime();
            CComPtr<IMVBuffer> buffer;
            download->GetDownloadedBuffer(&buffer);
            body.assign(reinterpret_cast<const char*>(buffer->GetData()), buffer->GetSize());
        }
        if (deleteInReport) {
            delete download;
            // Leaves the fixture's destructor a null pointer to delete, which does nothing.
            owned = nullptr;
        }
        // Comes last, so the woken test finds every field above already written.
        done.Signal();
    }
    CMVHttpDownload* owned = nullptr;
    bool deleteInReport = false;
    std::vector<int32_t> results;
    std::wstring path;
    // Starts at -1 because 0 is an expected value: an answer without a usable date.
    int64_t lastModified = -1;
    std::string body;
    bool onMain = true;
    CVXEvent done;
};

class MVHttpDownloadTest : public ::testing::Test {
protected:
    // The download object is created, used and deleted on the main loop, where its reports arrive
    // as well. The data folder is set before the loops start and the object exists.
    MVHttpDownloadTest() {
        host::SetHostDataFolder(m_dir.Path());
        Util::Misc::InitAsyncMsgLoops(false);
        OnMain([&] {
            m_sink.owned = new CMVHttpDownload;
            m_sink.owned->SetUIInterface(&m_sink);
        });
    }
    ~MVHttpDownloadTest() override {
        // Must come before the loops shut down, as OnMain needs a running main loop.
        OnMain([&] { delete m_sink.owned; });
        Util::Misc::ShutdownAsyncMsgLoops();
        // The settings outlive the fixture, so the body cap set by one test would otherwise reach
        // the next.
        vx::Settings::Instance().Clear();
    }
    // The blocks capture locals by reference and the callers read the outcome right after, so this
    // counts on the block having run by the time RunOnMainLoop returns.
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // Waits (real time, as a safety cap) for the next report.
    int32_t NextResult() {
        EXPECT_TRUE(m_sink.done.Wait(20000));
        int32_t result = -1;
        // The signal is given from inside the report, so the results are read in a later block on
        // the same loop, after the report has returned. Gives -1 when there was no report.
        OnMain([&] { result = m_sink.results.empty() ? -1 : m_sink.results.back(); });
        return result;
    }
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        // The iterator throws when the folder does not exist, so call this only after something
        // has created Temp.
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() + "/Temp"))
            names.push_back(entry.path().string());
        return names;
    }

    // Members exist before the constructor's body runs and outlive the destructor's body, so the
    // manual clock is in place for the loops' whole life.
    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_download"};
    Sink m_sink;
};

TEST_F(MVHttpDownloadTest, AnswersEndInTheirResultAndOnlyADownloadKeepsItsFile) {
    struct Case {
        const char* name;
        Response answer;
        int32_t result;
        const char* body;  // the temporary file's content after a download
        // Seconds since 1970, or 0 when the answer carries no readable date.
        int64_t lastModified;
    };
    // The last case's 17 bytes are one too many. The 10 bytes of "error page" fit, so that case
    // fails for its status and not for its size.
    vx::Settings::Instance().Set("http_download.max_bytes", "16");
    const Case cases[] = {
        {"downloaded", Answer(200, "picture", "Sun, 06 Nov 1994 08:49:37 GMT"), kMVDownloadOk, "picture", 784111777},
        {"an unreadable date is none", Answer(200, "x", "yesterday"), kMVDownloadOk, "x", 0},
        {"not modified", Answer(304, "", "Sun, 06 Nov 1994 08:49:37 GMT"), kMVDownloadNotModified, nullptr, 784111777},
        {"a server error", Answer(500, "error page"), kMVDownloadFailed, nullptr, 0},
        {"not found", Answer(404), kMVDownloadFailed, nullptr, 0},
        {"past the body cap", Answer(200, std::string(17, 'b')), kMVDownloadFailed, nullptr, 0},
    };
    // One download object serves all cases in turn, so the cases after a good download also check
    // that its path, date and file do not linger.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer([&](const Request&) { return c.answer; });
        OnMain([&] { ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0); });
        EXPECT_EQ(NextResult(), c.result);
        OnMain([&] {
            EXPECT_FALSE(m_sink.owned->IsRunning());
            EXPECT_EQ(m_sink.lastModified, c.lastModified);
            if (!c.body) {
                EXPECT_EQ(m_sink.path, L"");
                return;
            }
            std::ifstream in(Util::Convert::Utf8FromWS(m_sink.path));
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.body);
        });
        // A failed download leaves no temporary file; a good one only its own.
        EXPECT_EQ(TempFiles().size(), c.body ? 1u : 0u);
    }
    EXPECT_TRUE(m_sink.onMain);
}

TEST_F(MVHttpDownloadTest, IfModifiedSinceStaysSetUntilTheHeadersAreCleared) {
    Peer peer([](const Request&) { return Answer(304); });
    // The fields run year, month, day of week, day, so this is Thursday (4), 1 January 2026,
    // 00:00:07.
    const SYSTEMTIME since{2026, 1, 4, 1, 0, 0, 7, 0};
    const auto sent = [&](size_t i) {
        const auto requests = peer.Requests();
        // Tells a request that never came ("none") from one that came without the header (an empty
        // string).
        return i < requests.size() ? std::string(requests[i][http::field::if_modified_since]) : "none";
    };
    OnMain([&] { ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), &since), 0); });
    EXPECT_EQ(NextResult(), kMVDownloadNotModified);
    EXPECT_EQ(sent(0), "Thu, 01 Jan 2026 00:00:07 GMT");
    // A null time leaves the header of the earlier call in place; only ClearRequestHeader takes it
    // away.
    OnMain([&] { ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0); });
    NextResult();
    EXPECT_EQ(sent(1), "Thu, 01 Jan 2026 00:00:07 GMT");
    OnMain([&] {
        m_sink.owned->ClearRequestHeader();
        ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0);
    });
    NextResult();
    EXPECT_EQ(sent(2), "");
}

TEST_F(MVHttpDownloadTest, BufferRequestsGetAndPostAndHandTheBodyOver) {
    // Echoes method, target and body, so one string comparison shows all that was sent. A GET
    // without a body ends in the separating space.
    Peer peer([](const Request& r) {
        return Answer(200, std::string(r.method_string()) + " " + std::string(r.target()) + " " + r.body());
    });
    OnMain([&] { ASSERT_NE(m_sink.owned->DownloadToBuffer(peer.Url("/cgi?a=1").c_str(), nullptr), 0); });
    EXPECT_EQ(NextResult(), kMVDownloadOk);
    EXPECT_EQ(m_sink.body, "GET /cgi?a=1 ");
    const uint8_t body[] = {'{', '}'};
    OnMain([&] { ASSERT_NE(m_sink.owned->HttpRequestToBuffer(peer.Url("/cgi").c_str(), 1, body, 2), 0); });
    EXPECT_EQ(NextResult(), kMVDownloadOk);
    EXPECT_EQ(m_sink.body, "POST /cgi {}");
    OnMain([&] {
        // Method 1 went out as POST above; 2 is refused with 0, as is an empty URL, and neither
        // leaves the object running.
        EXPECT_EQ(m_sink.owned->HttpRequestToBuffer(peer.Url("/cgi").c_str(), 2, body, 2), 0);
        EXPECT_EQ(m_sink.owned->Download(L"", nullptr), 0);
        EXPECT_FALSE(m_sink.owned->IsRunning());
    });
}

TEST_F(MVHttpDownloadTest, AStalledAnswerFailsOnTheManualClockAndACancelledOneReportsNothing) {
    Peer peer([](const Request&) { return Answer(0); });
    OnMain([&] { ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0); });
    // The request reached the peer, which holds it.
    for (int i = 0; i < 2000 && peer.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One millisecond short of the 30000 ms limit there must be no report; the next single step
    // reaches it.
    m_clock->Advance(29999);
    OnMain([&] { EXPECT_TRUE(m_sink.results.empty()); });
    m_clock->Advance(1);
    EXPECT_EQ(NextResult(), kMVDownloadFailed);
    EXPECT_TRUE(TempFiles().empty());

    OnMain([&] {
        ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0);
        // Cancelled in the same block that started it, so no report can run on the main loop in
        // between.
        m_sink.owned->CancelDownload();
        EXPECT_FALSE(m_sink.owned->IsRunning());
    });
    m_clock->Advance(60000);
    // Twice the time limit has passed, and the one result is still the first request's failure.
    OnMain([&] { EXPECT_EQ(m_sink.results.size(), 1u); });
}

TEST_F(MVHttpDownloadTest, TheSinkMayDestroyTheObjectInsideItsReport) {
    Peer peer([](const Request&) { return Answer(200, "x"); });
    OnMain([&] {
        m_sink.deleteInReport = true;
        ASSERT_NE(m_sink.owned->Download(peer.Url().c_str(), nullptr), 0);
    });
    EXPECT_EQ(NextResult(), kMVDownloadOk);
    OnMain([&] { EXPECT_EQ(m_sink.owned, nullptr); });
    EXPECT_TRUE(TempFiles().empty());  // the object took its file along
}

}  // namespace
