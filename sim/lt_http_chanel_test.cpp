// The HTTP channel against the sim's file-server HTTP side, on the manual clock: retries fall due
// only when the test advances it, and block durations are 0 unless it does.
#include "litetransfer/http/lt_http_chanel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/settings.h"
#include "platform/base/sync.h"
#include "platform/base/testing/loopback.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/ftn_http_server.h"

namespace {

using Fault = sim::FtnHttpServer::Fault;

// One call of OnWorkCompleted, without the session id, which is checked as it arrives.
struct Completion {
    uint32_t error, status;
    std::string userReturnCode;
};

// Gathers what the channel reports. The calls come from the channel's threads while the test reads
// from its own, so the counters are atomic and the completions are kept under the mutex.
class RecordingNotify : public ILTHttpNotify {
public:
    void OnWorkStart(uint64_t, uint64_t, uint64_t) override { ++m_nStarts; }
    void OnWorkProgress(uint64_t, uint64_t done, uint64_t total, uint32_t, uint64_t) override {
        EXPECT_LE(done, total);
        ++m_nProgress;
    }
    void OnWorkCompleted(uint64_t sessionId, uint32_t error, uint32_t status,
                         const vx::strutf8& rc) override {
        // The works in these tests are pushed as session 42.
        EXPECT_EQ(sessionId, 42u);
        std::lock_guard lock(m_mutex);
        m_completions.push_back({error, status, rc});
        // Signalled after the entry is stored, so a woken waiter finds it.
        m_done.Signal();
    }
    // Needed between two works in one test, since WaitCompletion expects a single completion. The
    // progress count is not cleared and runs on.
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_completions.clear();
        m_nStarts = 0;
    }
    std::vector<Completion> Completions() {
        std::lock_guard lock(m_mutex);
        return m_completions;
    }
    std::atomic<int> m_nStarts{0};
    std::atomic<int> m_nProgress{0};
    CVXEvent m_done;

private:
    std::mutex m_mutex;
    std::vector<Completion> m_completions;
};

// A server that answers each request with a head announcing 1000 bytes and then sends the latest
// connection one byte whenever the test drips one.
class TricklePeer {
public:
    TricklePeer() {
        m_listen = vx::testing::ListenOnLoopback(m_port);
        // The thread starts last, once the listening socket and port it depends on are set.
        m_thread = std::thread([this] { Serve(); });
    }
    ~TricklePeer() {
        ::shutdown(m_listen, SHUT_RDWR);
        // The shutdown makes the blocked accept fail, which ends Serve. Only after the join can
        // the descriptors be closed without the lock, as nothing adds to them any more.
        m_thread.join();
        ::close(m_listen);
        for (const int fd : m_fds) ::close(fd);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/trickle"; }
    // Counts the connections that have been sent their head. It does not fall when a client
    // leaves, because the descriptors are kept until the destructor.
    size_t Connections() {
        std::lock_guard lock(m_mutex);
        return m_fds.size();
    }
    void Drip() {
        std::lock_guard lock(m_mutex);
        // Only the newest connection gets the byte, so a request that was given up receives no
        // more. MSG_NOSIGNAL covers a client that has already closed.
        if (!m_fds.empty()) ::send(m_fds.back(), "x", 1, MSG_NOSIGNAL);
    }

private:
    void Serve() {
        // Connections are taken one after another. The request is read up to the blank line that
        // ends its head, or until the client stops sending.
        for (int fd; (fd = ::accept(m_listen, nullptr, nullptr)) >= 0;) {
            std::string head;
            char buf[4096];
            for (ssize_t n;
                 head.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                head.append(buf, static_cast<size_t>(n));
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            // Listed only after the head was sent: once Connections() counts it, the head is on
            // its way and a drip cannot overtake it.
            std::lock_guard lock(m_mutex);
            m_fds.push_back(fd);
        }
    }

    int m_listen;
    uint16_t m_port;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::thread m_thread;
};

bool WaitFor(const std::function<bool()>& pred) {
    // Real time, not the manual clock, so a wait can end while the test's time stands still.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a channel whose owner is the task "LTMainThread", against a file server inside the process.
// The channel is created and released on that task, and the destructor releases it before stopping
// the task, while there is still a thread to do it on.
class LTHttpChanelTest : public ::testing::Test {
protected:
    LTHttpChanelTest() { m_owner.Start(); }
    ~LTHttpChanelTest() override {
        OnOwner([&] { m_pChanel = CRefPtr<CLTHttpChanel>(); });
        m_owner.Stop();
    }
    void OnOwner(const std::function<void()>& fn) { vx::testing::RunOnTask(m_owner, fn); }
    void MakeChanel(uint32_t type) {
        OnOwner([&] { m_pChanel = CRefPtr<CLTHttpChanel>(new CLTHttpChanel(&m_notify, type), false); });
    }
    static std::string RandomBytes(size_t n) {
        // Seeded with the size, so equal sizes give equal bytes and a failure can be repeated.
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::string s(n, 0);
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }
    // Besides making the reader, fills m_work with the URL, the size and the header keys that
    // PushFtn hands to the channel with it. The lengths of "ukey" and the file key decide how much
    // data fits in a block.
    CRefPtr<HCFTNHandlerBlock> FtnReader(const std::string& data, const std::string& fileKey) {
        m_work.strUrl = m_server.BaseUrl() + "/ftn_handler?bmd5=";
        m_work.u64FileSize = data.size();
        m_work.header.SetKeys(vx::stream(std::string_view("ukey")), vx::stream(fileKey), data.size());
        CRefPtr<HCFTNHandlerBlock> reader(new HCFTNHandlerBlock(42, m_work.header));
        reader->SetMemory(vx::stream(data));
        return reader;
    }
    void PushFtn(const std::string& data, const std::string& fileKey) {
        auto reader = FtnReader(data, fileKey);  // fills m_work first
        m_pChanel->PushFTNHandlerWork(42, reader, m_work);
    }
    // Waits until the channel has handled its `n`-th failed request (it logs `line` and arms the
    // retry in the same call on `task`).
    bool Failed(size_t n, const std::string& line, const char* taskName) {
        return WaitFor([&] {
            // Counts over the whole life of the capture, so `n` goes on from case to case within a
            // test.
            size_t seen = 0;
            for (const auto& r : m_log.Records()) seen += r.text.find(line) != std::string::npos;
            if (seen < n) return false;
            // Seeing the line is not enough, because the call that logged it may not have armed
            // the retry yet. If the clock were advanced in between, the retry would be timed from
            // the later moment and miss the step the test takes, so the task must be idle at the
            // current manual time as well.
            bool idle = true;
            vx::ForEachTask([&](CVXTaskBase& t) {
                if (t.GetName() == taskName) idle = idle && t.IsIdleAt(m_clock->MonotonicMs());
            });
            return idle;
        });
    }
    // Upload failures are handled on the HTTP client's task; the download tests watch the owner's
    // task instead.
    bool UploadFailed(size_t n) { return Failed(n, "OnDownloadComplete upload failed", "LTHttpClient"); }
    // Waits up to 20 s of real time and expects exactly one completion since the last Reset. If
    // none came, the made-up error 999 lets the caller's own checks go on without an empty list to
    // handle.
    Completion WaitCompletion() {
        EXPECT_TRUE(m_notify.m_done.Wait(20000));
        auto all = m_notify.Completions();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Completion{999, 0, ""} : all.back();
    }

    // The log capture and the manual clock are declared first, so they are in place before the
    // owner task and the server exist and are removed after them.
    vx::LogCapture m_log;
    vx::ScopedManualClock m_clock;
    CVXTaskIO m_owner{"LTMainThread", 10, 1};
    sim::FtnHttpServer m_server;
    RecordingNotify m_notify;
    CRefPtr<CLTHttpChanel> m_pChanel;
    tag_st_ftn_handler_work m_work;
};

// With no time passing every block looks infinitely fast, so the sizes double every two blocks
// until the rest of the file fits in one.
TEST_F(LTHttpChanelTest, RangeUploadFollowsTheBlockSizeEstimator) {
    struct Case {
        size_t size;
        std::vector<uint64_t> blocks;
    };
    // The sizes add up to the file: 65536 + 34464 = 100000. In the second case the first six
    // blocks cover 720896 bytes, and the last carries the 279104 that remain.
    const Case cases[] = {
        {100000, {65536, 34464}},
        {1000000, {65536, 65536, 65536, 131072, 131072, 262144, 279104}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        MakeChanel(CLTHttpChanel::kTypeUploadRange);
        // A key for each case keeps the uploads apart on the one server.
        const std::string key = "r" + std::to_string(c.size);
        const std::string data = RandomBytes(c.size);
        m_server.ExpectUpload(key, c.size);
        CRefPtr<HCBlock> reader(new HCBlock(42));
        reader->SetMemory(vx::stream(data));
        m_pChanel->PushWork(42, m_server.BaseUrl() + "/range/" + key, reader, c.size);
        const Completion done = WaitCompletion();
        EXPECT_EQ(done.error, 0u);
        EXPECT_EQ(done.status, 200u);
        const auto up = m_server.GetUpload(key);
        EXPECT_TRUE(std::string(up.data.begin(), up.data.end()) == data);
        std::vector<uint64_t> lengths;
        // The order of the blocks matters here, not only their sum: it shows how the estimator
        // grew.
        for (const auto& b : up.blocks) lengths.push_back(b.dataLength);
        EXPECT_EQ(lengths, c.blocks);
        // The start is told once for a work, not once for each of its blocks.
        EXPECT_EQ(m_notify.m_nStarts, 1);
        m_notify.Reset();
        // The channel goes away on its owner task before the next case makes another.
        OnOwner([&] { m_pChanel = CRefPtr<CLTHttpChanel>(); });
    }
}

TEST_F(LTHttpChanelTest, FtnHandlerUploadWritesEveryByteAndTellsAFinishedFile) {
    const std::string data = RandomBytes(300000);
    m_server.ExpectUpload("fk", data.size());
    MakeChanel(CLTHttpChanel::kTypeUploadFtnHandler);
    PushFtn(data, "fk");
    Completion done = WaitCompletion();
    EXPECT_EQ(done.error, 0u);
    EXPECT_EQ(done.userReturnCode, "");
    auto up = m_server.GetUpload("fk");
    EXPECT_TRUE(std::string(up.data.begin(), up.data.end()) == data);
    // 65536-byte blocks carry 65536 - 47 bytes of data (header: ukey 4, fileKey 2, 40).
    ASSERT_FALSE(up.blocks.empty());
    EXPECT_EQ(up.blocks[0].dataLength, 65536u - 46);
    for (const auto& b : up.blocks) EXPECT_TRUE(b.accepted);

    // Sent again: the server already has it all and says so on the first block.
    m_notify.Reset();
    PushFtn(data, "fk");
    done = WaitCompletion();
    EXPECT_EQ(done.error, 0u);
    EXPECT_EQ(done.userReturnCode, "654321");
}

// The block after the one sent is read while the server works; an answer that names another
// offset gets the block at that offset, read anew.
TEST_F(LTHttpChanelTest, AnAnswerElsewhereGetsTheBlockItNames) {
    vx::testing::ScopedTempDir dir;
    const std::string data = RandomBytes(400000);
    // The server counts these bytes as stored already, so it answers the first block, sent from
    // offset 0, by naming offset 300000.
    const uint64_t have = 300000;
    m_server.ExpectUploadToFile("elsewhere", data.size(), dir.Path() + "/stored", have);
    MakeChanel(CLTHttpChanel::kTypeUploadFtnHandler);
    PushFtn(data, "elsewhere");
    EXPECT_EQ(WaitCompletion().error, 0u);
    const auto up = m_server.GetUpload("elsewhere");
    std::vector<std::tuple<uint64_t, uint64_t, bool>> blocks;
    for (const auto& b : up.blocks) blocks.emplace_back(b.offset, b.dataLength, b.accepted);
    // Header: ukey 4, fileKey 9, 40 bytes. The rest of the file is asked for as one block whose
    // size counts the header too, so its last 53 bytes go in a block of their own.
    const uint64_t header = 53, payload = 65536 - header, rest = data.size() - have - payload;
    // In numbers, a full block carries 65536 - 53 = 65483 bytes. The block at 0 is not accepted;
    // the next goes to 300000. That leaves 34517 bytes: a block at 365483 takes 34464 of them, and
    // the last 53 follow at 399947.
    const std::vector<std::tuple<uint64_t, uint64_t, bool>> expected = {{0, payload, false},
                                                                        {have, payload, true},
                                                                        {have + payload, rest - header, true},
                                                                        {data.size() - header, header, true}};
    EXPECT_EQ(blocks, expected);
    vx::stream stored;
    ASSERT_TRUE(vx::io::ReadWholeFile(dir.Path() + "/stored", stored));
    ASSERT_EQ(stored.GetSize(), data.size());
    // Only the part from `have` on is compared, because the block sent for the start of the file
    // was not accepted.
    EXPECT_TRUE(stored.View().substr(have) == std::string_view(data).substr(have));
}

TEST_F(LTHttpChanelTest, UploadRetriesByReturnCode) {
    // One upload for each row: the faults are the answers the server gives first, the delays are
    // the retries expected in order, and the last two fields are what the owner must be told.
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        std::vector<uint64_t> retryDelays;  // each retry the channel must arm
        uint32_t error;
        std::string userReturnCode;
    };
    size_t failures = 0;  // failed requests logged by the cases before
    auto S = [](uint32_t status, std::string rc = {}) { return Fault::Status(status, std::move(rc)); };
    // An ordinary failure is retried three times, 1 s apart, and a fourth in a row ends the work
    // with its status. The codes -29210 and -29212 do not use up those tries: five of them in a
    // row still end in success. An error in the answer's head ends the work at once, with no
    // retry.
    const Case cases[] = {
        {"three 5xx, then through", {S(503), S(503), S(503)}, {1000, 1000, 1000}, 0, ""},
        {"four 5xx end the work", {S(500), S(500), S(500), S(500)}, {1000, 1000, 1000}, 500, ""},
        {"busy server: past three tries, 6 s apart",
         {S(500, "-29212"), S(500, "-29210"), S(500, "-29212"), S(500, "-29212"), S(500, "-29212")},
         {6000, 6000, 6000, 6000, 6000},
         0,
         ""},
        {"other return code: ordinary retries",
         {S(500, "-1"), S(500, "-1"), S(500, "-1"), S(500, "-1")},
         {1000, 1000, 1000},
         500,
         "-1"},
        {"short answer body", {Fault::ShortBody()}, {1000}, 0, ""},
        {"ftn_handler error in the head", {Fault::FtnError(5)}, {}, 10, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index makes the key, so a later case does not find an earlier upload.
        const std::string key = std::string("k") + std::to_string(&c - cases);
        const std::string data = RandomBytes(70000);
        m_server.ExpectUpload(key, data.size());
        // Queued before the work is pushed, so that the very first request already meets a fault.
        for (const Fault& f : c.faults) m_server.QueueFault(f);
        MakeChanel(CLTHttpChanel::kTypeUploadFtnHandler);
        PushFtn(data, key);
        for (size_t i = 0; i < c.retryDelays.size(); ++i) {
            const uint64_t delay = c.retryDelays[i];
            ASSERT_TRUE(UploadFailed(failures + i + 1));
            const size_t requests = m_server.RequestCount();
            // One millisecond short of the delay nothing may be sent. The last millisecond makes
            // the retry due, and the next round, or the completion, shows that it ran.
            m_clock->Advance(delay - 1);
            EXPECT_EQ(m_server.RequestCount(), requests);
            m_clock->Advance(1);
        }
        // Each retry had one logged failure before it, and a work that ended in an error logged
        // one more, except for the head error (10), which logs none. The total runs 3, 7, 12, 16,
        // 17 over the first five cases.
        failures += c.retryDelays.size() + (c.error != 0 && c.error != 10);
        const Completion done = WaitCompletion();
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(done.userReturnCode, c.userReturnCode);
        if (c.error == 0) {
            const auto up = m_server.GetUpload(key);
            EXPECT_TRUE(std::string(up.data.begin(), up.data.end()) == data);
        }
        m_notify.Reset();
        OnOwner([&] { m_pChanel = CRefPtr<CLTHttpChanel>(); });
    }
}

TEST_F(LTHttpChanelTest, RangeAnswerWithoutRangeEndsTheWork) {
    m_server.ExpectUpload("nr", 1000);
    // A bare 200 names no range to go on from. The work ends without a retry: the completion comes
    // although the clock is never advanced.
    m_server.QueueFault(Fault::Status(200));
    MakeChanel(CLTHttpChanel::kTypeUploadRange);
    CRefPtr<HCBlock> reader(new HCBlock(42));
    reader->SetMemory(vx::stream(RandomBytes(1000)));
    m_pChanel->PushWork(42, m_server.BaseUrl() + "/range/nr", reader, 1000);
    EXPECT_EQ(WaitCompletion().error, CLTHttpChanel::kErrRequest);
}

TEST_F(LTHttpChanelTest, CancelledUploadTellsTheOwnerNothing) {
    const std::string data = RandomBytes(70000);
    m_server.ExpectUpload("c", data.size());
    // Keeps the request open long enough for the cancel to overtake its answer.
    m_server.QueueFault(Fault::Delay(300));
    MakeChanel(CLTHttpChanel::kTypeUploadFtnHandler);
    PushFtn(data, "c");
    // The cancel has to meet a request the server has already received, not one still waiting to
    // be sent.
    ASSERT_TRUE(WaitFor([&] { return m_server.RequestCount() == 1; }));
    m_pChanel->CancelWork(42, CRefPtr<CRefCountSafe>());
    // The delayed answer comes and goes; nothing may follow it, not even a retry.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Far beyond the 1 s and 6 s retry delays, so a retry left armed would fall due here.
    m_clock->Advance(60000);
    OnOwner([] {});
    EXPECT_TRUE(m_notify.Completions().empty());
    EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(LTHttpChanelTest, DownloadsByRkeyWithTheirCookie) {
    const std::string bytes = RandomBytes(1000);
    m_server.AddDownload("rk", "secret", bytes);
    struct Case {
        const char* name;
        std::string cookie;
        size_t blockLength;
        uint32_t error;
    };
    // The first two rows end on their first answer. A block of 999 bytes cannot take the 1000 that
    // arrive, and that is reported without a retry, while the refused cookie goes through the
    // ordinary retries first.
    const Case cases[] = {
        {"into memory", "secret", 1000, 0},
        {"a block one byte short", "secret", 999, CLTHttpChanel::kErrMemoryLength},
        {"wrong cookie: refused after three retries", "other", 1000, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRefPtr<HCBlock> block(new HCBlock(42));
        block->SetMemory(vx::stream(c.blockLength, 0));
        // Made, given its cookie and started in one go on the owner task; the cookie is set before
        // the work that needs it.
        OnOwner([&] {
            m_pChanel = CRefPtr<CLTHttpChanel>(
                new CLTHttpChanel(&m_notify, CLTHttpChanel::kTypeServerDownload), false);
            m_pChanel->SetCookie(c.cookie);
            m_pChanel->PushWork(42, m_server.BaseUrl() + "/download?rkey=rk", block, 1000);
        });
        if (c.error == 403) {
            // Three failures each arm a retry 1 s later. The fourth ends the work, so the
            // completion comes without another step of the clock.
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(Failed(i + 1, "download TryProxy false", "LTMainThread"));
                m_clock->Advance(1000);
            }
        }
        const Completion done = WaitCompletion();
        EXPECT_EQ(done.error, c.error);
        if (c.error == 0) {
            EXPECT_TRUE(block->MemoryBlock().View() == bytes);
        }
        m_notify.Reset();
    }

    // Into a file, which may not grow past the size announced for it.
    vx::testing::ScopedTempDir dir;
    // The server sends 1000 bytes both times. Announced as 1000 they fit; announced as 999 they
    // are one too many, and the work fails as too large after its retries.
    for (uint64_t announced : {uint64_t{1000}, uint64_t{999}}) {
        SCOPED_TRACE(announced);
        CRefPtr<HCBlock> file(new HCBlock(42));
        file->SetPath(dir.Path() + "/dl");
        OnOwner([&] {
            m_pChanel = CRefPtr<CLTHttpChanel>(
                new CLTHttpChanel(&m_notify, CLTHttpChanel::kTypeServerDownload), false);
            m_pChanel->SetCookie("secret");
            m_pChanel->PushWork(42, m_server.BaseUrl() + "/download?rkey=rk", file, announced);
        });
        if (announced == 999) {
            for (int i = 0; i < 3; ++i) {
                // The wrong-cookie case has already logged three such lines, so the count goes on
                // with the fourth to the sixth.
                ASSERT_TRUE(Failed(3 + i + 1, "download TryProxy false", "LTMainThread"));
                m_clock->Advance(1000);
            }
        }
        const Completion done = WaitCompletion();
        if (announced == 1000) {
            EXPECT_EQ(done.error, 0u);
            vx::stream got;
            ASSERT_TRUE(vx::io::ReadWholeFile(dir.Path() + "/dl", got));
            EXPECT_TRUE(got.View() == bytes);
        } else {
            EXPECT_EQ(done.error, kHttpErrTooLarge);
        }
        m_notify.Reset();
    }
}

// A byte a second keeps the stall limit from ever firing; the low-speed limit ends the download
// with the time-out status, after the channel's retries.
TEST_F(LTHttpChanelTest, ATricklingDownloadTimesOutAtTheLowSpeedLimit) {
    // Fewer than 100 bytes in 5000 ms is too slow; the test delivers five.
    vx::Settings::Instance().Set("litetransfer.http_low_speed_bytes", "100");
    vx::Settings::Instance().Set("litetransfer.http_low_speed_interval_ms", "5000");
    TricklePeer peer;
    CRefPtr<HCBlock> block(new HCBlock(42));
    block->SetMemory(vx::stream(1000, 0));
    OnOwner([&] {
        m_pChanel =
            CRefPtr<CLTHttpChanel>(new CLTHttpChanel(&m_notify, CLTHttpChanel::kTypeLanDownload), false);
        m_pChanel->PushWork(42, peer.Url(), block, 1000);
    });
    // Only when the peer has sent its head is there a connection to drip on.
    ASSERT_TRUE(WaitFor([&] { return peer.Connections() == 1; }));
    for (int i = 1; i <= 5; ++i) {
        peer.Drip();
        // The byte must have reached the channel before the second passes; otherwise it would
        // count towards a later one.
        ASSERT_TRUE(WaitFor([&] { return m_notify.m_nProgress == i; }));
        m_clock->Advance(1000);
    }
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(Failed(i, "download TryProxy false", "LTMainThread"));
        // One second makes the retry due, and five more let its own low-speed limit run out. With
        // the first request that makes four, the last of which ends the work.
        m_clock->Advance(1000);  // the retry, which gets nothing at all
        m_clock->Advance(5000);
    }
    EXPECT_EQ(WaitCompletion().error, kHttpErrTimeout);
    EXPECT_TRUE(m_log.Contains("request timed out (too slow)", "base.http_client"));
    // The settings are shared by the whole process, so the limits are taken back for the tests
    // that follow.
    vx::Settings::Instance().Clear();
}

}  // namespace
