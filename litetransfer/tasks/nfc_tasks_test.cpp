// The LAN upload and download tasks on "LTMainThread" with a real task manager, the real local
// server on 127.0.0.1 and the manual clock; a test-side device acknowledges notifies and fetches
// files with the token it builds from the notify, as a device does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "litetransfer/tasks/ftn_download_task.h"
#include "litetransfer/tasks/nfc_download_task.h"
#include "litetransfer/tasks/nfc_upload_task.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/testing/null_operator.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/net_thread.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/loopback.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// What came back for one GET. The status stays 0 when the connection failed or closed before a
// full header arrived, which tests use to recognise an unanswered request.
struct Answer {
    int status = 0;
    std::string body;
};

// A connection that has sent the GET of `url` ("http://127.0.0.1:PORT/PATH"); -1 when none.
int Request(const std::string& url, const std::string& extra = "") {
    const size_t colon = url.find(':', 7);
    const size_t slash = url.find('/', colon);
    const auto port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!vx::testing::ConnectLoopback(fd, port)) {
        ::close(fd);
        return -1;
    }
    // Each line in `extra` must bring its own CRLF, because the blank line that ends the header
    // follows it directly.
    const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: pc\r\n" + extra + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// Sends the GET through Request and reads until the peer closes. No Content-Length is looked at,
// so a server that kept the connection open would block the caller here.
Answer Fetch(const std::string& url, const std::string& extra = "") {
    const int fd = Request(url, extra);
    Answer a;
    std::string all;
    char buf[65536];
    // With fd at -1 the loop is skipped and the caller gets an Answer with status 0 and an empty
    // body.
    for (ssize_t n; fd >= 0 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        all.append(buf, static_cast<size_t>(n));
    const size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) {
        // "HTTP/1.1 " is 9 characters long, so the number is read right behind it: "HTTP/1.1 206
        // ..." gives 206.
        a.status = std::atoi(all.c_str() + 9);
        a.body = all.substr(end + 4);
    }
    if (fd >= 0) ::close(fd);
    return a;
}

// Polls in real time, not on the manual clock, since hashing and sockets run on other threads
// whatever the test clock says. The predicate runs on the calling thread and must take the locks
// it needs itself; after 20 s the answer is false.
bool WaitFor(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Keeps copies of the messages and reports that the tasks hand to the application. The test thread
// reads both lists while "LTMainThread" fills them, so each access goes through `mutex`.
class RecordingApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    void SendPbMsg(uint32_t cookie, const LiteTransfer::MsgCSBody* body) override {
        std::lock_guard lock(mutex);
        sent.emplace_back(cookie, *body);
    }
    void OnTaskReport(const TaskReportRecord* r) override {
        std::lock_guard lock(mutex);
        reports.push_back(*r);
    }

    // The status of the report of the session's task on the channel (1 LAN, 2 file server), 0
    // while there is none.
    uint32_t Result(uint64_t sessionId, uint8_t channel = 1) {
        std::lock_guard lock(mutex);
        // The first match wins, so a second report for the same session and channel would go
        // unnoticed here; a test that cares has to count the reports.
        for (const auto& r : reports)
            if (r.uSessionID == sessionId && r.uChannelType == channel) return r.emResult;
        return 0;
    }
    std::mutex mutex;
    std::vector<std::pair<uint32_t, LiteTransfer::MsgCSBody>> sent;
    std::vector<TaskReportRecord> reports;
};

class NoListener : public ITaskMgrListener {
public:
    void OnSessionNew(CSession*, const LiteTransfer::LanEndpoint&, const vx::strutf8&) override {}
    void OnSessionStart(CSession*) override {}
    void OnSessionProgress(CSession*, uint64_t, uint64_t) override {}
    void OnSessionComplete(CSession*, uint32_t, int32_t) override {}
    void OnSessionThumbUpdate(CSession*, uint32_t, int32_t) override {}
};

// The file-server twin: it moves nothing; the test or the manager ends it.
class TwinTask : public CTask {
public:
    using CTask::CTask;
    void Run() override {}
    // Stores the status before telling the manager, so that a test that has seen the completion
    // also sees why the twin was cancelled.
    void Cancel(uint32_t status) override {
        cancelStatus = status;
        Owner()->OnTaskComplete(this, status, true);
    }
    // 0 means the twin was not cancelled. It is atomic because Cancel writes it on the manager's
    // thread and the test reads it from its own.
    std::atomic<uint32_t> cancelStatus{0};
};

// Joins two kinds of time. Task timers follow `clock` and move only when a test advances it, while
// hashing, sockets and thread switches take real time and are waited for with WaitFor. A test
// therefore first waits until the work it depends on is done, then advances the clock to the
// deadline it examines.
class NfcTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the offers carry the loopback address, so that the URLs built from their notifies
        // reach the server in this process.
        vx::SetLocalIpOverride(kLoopback);
        lt.Start();
        // The callback object and the manager are made on the thread that runs the tasks, and
        // TearDown lets them go there too.
        OnLT([this] {
            op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&app, &lt));
            op->SetTempPath(dir.Path() + "/");
            mgr = CRefPtr<CTaskMgr>(new CTaskMgr(&lt));
            mgr->SetListener(&listener);
        });
        path = dir.Path() + "/clip.bin";
        // i * 31 alone would repeat every 256 bytes; i / 4096 shifts the pattern by one in each 4
        // KiB block, so byte 0 is 0 and byte 4096 is 1. Data taken from the wrong block then shows
        // in a comparison.
        for (int i = 0; i < 3000000; ++i) content.push_back(static_cast<char>(i * 31 + i / 4096));
        std::ofstream(path, std::ios::binary) << content;
    }
    void TearDown() override {
        // Cancelling comes first, while the manager and the callback still exist to take the
        // completions. The references are then dropped on "LTMainThread", which the tasks belong
        // to.
        OnLT([this] {
            mgr->CancelAll(TaskStatus_Cancel_32);
            mgr = {};
            tasks.clear();
            sessions.clear();
            op = {};
        });
        // The offers' sessions close on the network thread and report to "LTMainThread": let those
        // reports in before the task goes.
        CVXEvent drained;
        boost::asio::post(vx::NetIoContext(), [&drained] { drained.Signal(); });
        drained.Wait();
        // An empty call queued behind the reports just posted: when it returns, they have run.
        OnLT([] {});
        lt.Stop();
        vx::SetLocalIpOverride(std::nullopt);
    }

    void OnLT(const std::function<void()>& fn) { vx::testing::RunOnTask(lt, fn); }

    // Makes a session for the 3,000,000 byte file, sent from clip.bin or received into
    // received.bin. The digest is left empty, so a send has to hash first and a receiver has to be
    // given one. `sessions` keeps it alive until TearDown; a test with another file overwrites
    // path and size before Start.
    CSession* NewSession(uint64_t id, bool send) {
        auto* s = new CSession;
        s->uSessionID = id;
        s->bSend = send ? 1 : 0;
        s->header.u64DstId = 77;
        s->strSrcPath = send ? path : dir.Path() + "/received.bin";
        s->uSrcSize = content.size();
        sessions.emplace_back(s);
        return s;
    }

    // Makes the task on "LTMainThread", as the factory does, queues it and lets the manager's
    // 50 ms pass start it. The test holds it until the end, when it lets go on that thread.
    template <class T, class... A>
    T* Start(CSession* session, uint8_t key, A&&... args) {
        T* task = nullptr;
        OnLT([&] {
            task = new T(mgr.get(), session, key, op.get(), std::forward<A>(args)...);
            // This reference keeps the returned pointer usable after the manager has dropped the
            // task, as when a test reads a twin's cancelStatus.
            tasks.emplace_back(task, false);
            mgr->PushTask(task);
            mgr->KickNextTask();
        });
        // This also moves time for tasks started earlier: a second Start in a test takes 50 ms off
        // the first task's running timers.
        clock->Advance(50);
        return task;
    }

    // The next NFC notify sent, once the hash is done; acknowledged with `word`.
    LiteTransfer::NfcNotifyItem AwaitNotify(uint32_t word = 0) {
        // Set again by each poll. If no notify turns up, the scan leaves it at the end of the
        // list, which the check after the wait turns into an empty item.
        size_t index = 0;
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard lock(app.mutex);
            for (index = 0; index < app.sent.size(); ++index)
                if (app.sent[index].second.uMsgSubCmd == LiteTransfer::kSubCmdNfcNotify) return true;
            return false;
        }));
        std::lock_guard lock(app.mutex);
        if (index == app.sent.size()) return {};
        auto [cookie, body] = app.sent[index];
        // Removed so that the next call finds the next offer and not this one again, which the
        // tests with several uploads rely on.
        app.sent.erase(app.sent.begin() + static_cast<ptrdiff_t>(index));
        LiteTransfer::MsgSCBody reply;
        reply.uMsgType = LiteTransfer::kMsgTypeNotify;
        reply.dwReplyWord = word;
        // The cookie ties the reply to its request. It is posted because replies are handled on
        // "LTMainThread"; a `word` of 0 accepts the notify, while 1 makes the upload fail.
        lt.Post([this, cookie = cookie, reply] { op->DoPbMsgReply(cookie, reply); });
        return body.vecNfcNotify.at(0);
    }

    // Turns a sender's notify into what a receiving task is given, so an upload and a download can
    // be joined without a real peer. The port is 32 bits wide in the notify and 16 in the
    // endpoint.
    static LiteTransfer::LanEndpoint EndpointOf(const LiteTransfer::NfcNotifyItem& item) {
        LiteTransfer::LanEndpoint e;
        e.bufTokenKey = item.bufTokenKey;
        e.bufNotifyPart = item.bufNotify;
        e.dwIP = item.dwIP;
        e.wPort = static_cast<uint16_t>(item.dwPort);
        return e;
    }
    // Uses the same BuildLanUrl as the download task, so a plain socket or curl asks for exactly
    // what a device would.
    static std::string Url(const LiteTransfer::NfcNotifyItem& item) {
        vx::strutf8 url;
        EXPECT_TRUE(LiteTransfer::BuildLanUrl(item.bufTokenKey, item.bufNotify, item.dwIP,
                                              static_cast<uint16_t>(item.dwPort), url));
        return url;
    }
    // Waits in real time only. When the result hangs on a timer, the clock must have been advanced
    // before this call, or it gives up after 20 s and returns 0.
    uint32_t AwaitResult(uint64_t sessionId, uint8_t channel = 1) {
        EXPECT_TRUE(WaitFor([&] { return app.Result(sessionId, channel) != 0; })) << sessionId;
        return app.Result(sessionId, channel);
    }
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.Path()), {}));
    }
    // Looks at the first control item of each message recorded so far, for whatever session, and
    // removes nothing. In a test with several sessions a hit does not tell which one sent it.
    bool SentFileControl(uint32_t op) {
        std::lock_guard lock(app.mutex);
        for (const auto& [cookie, body] : app.sent)
            if (!body.vecFileControl.empty() && body.vecFileControl[0].dwOperator == op) return true;
        return false;
    }

    // Declared first, so it is in place before `lt` is built and is destroyed after it.
    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir;
    CVXTaskIO lt{"LTMainThread", 0, 0};
    // Declared ahead of `op`, which keeps its address, so it outlives the callback object.
    RecordingApp app;
    NoListener listener;
    CRefPtr<CLiteOperateCallback> op;
    CRefPtr<CTaskMgr> mgr;
    std::vector<CRefPtr<CSession>> sessions;
    std::vector<CRefPtr<CTask>> tasks;
    std::string path;
    std::string content;
};

// The twin and the upload share one session, so the manager sees two ways of sending the same
// part. The first real LAN progress has to settle the race in favour of the upload.
TEST_F(NfcTasksTest, AHashedFileIsFetchedWholeAndTheMovingLanTransferCancelsItsTwin) {
    CSession* s = NewSession(1, true);
    auto* twin = Start<TwinTask>(s, 50);
    Start<CNFCUploadTask>(s, 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();
    vx::stream md5;
    uint64_t size = 0;
    // Size and digest are worked out again from the file, to compare with what the upload's own
    // hashing put into the notify.
    ASSERT_TRUE(LiteTransfer::GetFileSizeAndMD5(path, size, md5));
    EXPECT_EQ(item.buf10MMD5, md5);
    EXPECT_EQ(item.uFileSize, content.size());
    EXPECT_EQ(item.strFileName, "clip.bin");
    EXPECT_EQ(item.dwIP, kLoopback);
    EXPECT_EQ(item.bufTokenKey.GetSize(), 16u);

    clock->Advance(250);  // past the offer's first 200 ms, so progress reaches the task
    const std::string url = Url(item);
    const Answer a = Fetch(url);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.body == content);
    EXPECT_EQ(AwaitResult(1), TaskStatus_Suc_2);
    // The status names the reason: the twin gave way to a moving LAN transfer, not to a user's
    // cancel.
    EXPECT_EQ(twin->cancelStatus, TaskStatus_Cancel_NFCTransfer_34);

    const Answer again = Fetch(url);  // the offer ended with its task
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "Host Refuse");
}

// The failure must not be announced, because the session is still being sent another way: the twin
// stays uncancelled and the manager still holds a source task for the session.
TEST_F(NfcTasksTest, ADeviceThatNeverConnectsEndsUnnotifiedAfter60sAndTheTwinGoesOn) {
    CSession* s = NewSession(2, true);
    auto* twin = Start<TwinTask>(s, 50);
    Start<CNFCUploadTask>(s, 49);
    AwaitNotify();
    // Stops 1 ms short of the limit to show that nothing is reported early; the next millisecond
    // must end the wait.
    clock->Advance(CNFCUploadTask::kWaitConnectMs - 1);
    EXPECT_EQ(app.Result(2), 0u);
    clock->Advance(1);
    EXPECT_EQ(AwaitResult(2), TaskStatus_NFC_NotConnect_26);
    EXPECT_EQ(twin->cancelStatus, 0u);
    OnLT([&] { EXPECT_TRUE(mgr->HasSourceTask(2)); });
}

// Each case breaks the first download and then checks both sides of the reconnect limit: no report
// 1 s before it, and afterwards success if the device returned, a broken network if it did not, or
// an access error if the file could not be opened.
TEST_F(NfcTasksTest, ABrokenDownloadWaits90sForTheDeviceToComeBack) {
    struct Case {
        const char* what;
        bool removeFile, comeBack;
        uint32_t status;
    } cases[] = {
        {"comes back", false, true, TaskStatus_Suc_2},
        {"stays away", false, false, TaskStatus_NetBroken_41},
        {"file gone", true, false, TaskStatus_AccessError_Send_15},
    };
    // Raised before each use, so the cases run as sessions 11, 12 and 13 and find only their own
    // reports.
    uint64_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSession* s = NewSession(++id, true);
        Start<CNFCUploadTask>(s, 49);
        const std::string url = Url(AwaitNotify());
        if (c.removeFile) {
            std::filesystem::rename(path, path + ".away");
            // The header never comes, so Fetch leaves the status at 0.
            EXPECT_EQ(Fetch(url).status, 0);  // the file does not open: closed unanswered
        } else {
            // "bytes=3000000-" begins one past the last byte, 2999999. The server can send
            // nothing, and the task sees a download that ended without the file.
            EXPECT_EQ(Fetch(url, "Range: bytes=" + std::to_string(content.size()) + "-\r\n").status, 416);
        }
        // The end of the HTTP session reaches the task on "LTMainThread". Time may move only once
        // that is handled, or the reconnect wait would start from the later time and the limits
        // below would not fit.
        ASSERT_TRUE(WaitFor([&] { return lt.IsIdleAt(clock->MonotonicMs()); }));
        clock->Advance(CNFCUploadTask::kWaitReconnectMs - 1000);
        EXPECT_EQ(app.Result(id), 0u);
        if (c.comeBack) EXPECT_TRUE(Fetch(url).body == content);
        // Completes the wait. After a successful return this step must change nothing, as the
        // device has the file by then.
        clock->Advance(1000);
        EXPECT_EQ(AwaitResult(id), c.status);
        if (c.removeFile) std::filesystem::rename(path + ".away", path);
    }
}

// A device that reads the start of a big offer and goes ends only that HTTP session (the process
// takes no signal from the failed send); it may come back for the rest.
TEST_F(NfcTasksTest, ADeviceThatLeavesMidBodyEndsOnlyItsSessionAndMayComeBack) {
    vx::LogCapture log;
    const std::string big = dir.Path() + "/big.bin";
    // One byte creates the file and truncate stretches it to 268,435,456 bytes; the added part
    // reads as zeros, which the last check relies on.
    std::ofstream(big, std::ios::binary).put('x');
    constexpr uint64_t kBig = 256 << 20;  // sparse: more than the socket buffers hold
    ASSERT_EQ(::truncate(big.c_str(), kBig), 0);
    CSession* s = NewSession(31, true);
    s->strSrcPath = big;
    s->uSrcSize = kBig;
    Start<CNFCUploadTask>(s, 49);
    const std::string url = Url(AwaitNotify());

    // A bare socket instead of Fetch, because the test has to leave in the middle of the body.
    const int fd = Request(url);
    ASSERT_GE(fd, 0);
    char buf[1000];
    // Asks for no more than is still missing, so exactly 1000 bytes are taken: after 600, the next
    // call asks for 400. The bytes overwrite each other, as only their number matters.
    for (size_t got = 0; got < sizeof buf;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // The broken session brings no report while the task waits for the device, so the log line is
    // what shows that the server noticed the closed socket.
    ASSERT_TRUE(WaitFor([&] { return log.Contains("NFC_Send OnCompleted nErrorCode[2]"); }));

    // Starts at byte 268,435,446, which leaves the last 10. Serving this range to its end is
    // enough for the task to succeed, although the middle was never fetched.
    const Answer rest = Fetch(url, "Range: bytes=" + std::to_string(kBig - 10) + "-\r\n");
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, std::string(10, '\0'));
    EXPECT_EQ(AwaitResult(31), TaskStatus_Suc_2);
}

// Three independent sends, each ended from another side: by the device's reply, by the twin, and
// by a cancel through the manager. For the last two the URL must be refused afterwards.
TEST_F(NfcTasksTest, AFailedNotifyATwinThatWinsAndACancelEachEndTheOffer) {
    CSession* failed = NewSession(21, true);
    Start<CNFCUploadTask>(failed, 49);
    // Any hash and offer went well here; only the reply word 1 makes the send fail.
    AwaitNotify(1);
    EXPECT_EQ(AwaitResult(21), TaskStatus_SendDataFail_NFC_35);

    CSession* raced = NewSession(22, true);
    auto* twin = Start<TwinTask>(raced, 50);
    Start<CNFCUploadTask>(raced, 49);
    const std::string url = Url(AwaitNotify());
    // Reporting the twin's success through the manager is what ends the LAN upload. OnLT returns
    // after that has run, so the fetch below already meets a withdrawn offer.
    OnLT([&] { mgr->OnTaskComplete(twin, TaskStatus_Suc_2, true); });
    EXPECT_EQ(Fetch(url).body, "Host Refuse");

    CSession* cancelled = NewSession(23, true);
    cancelled->bufSrcMD5 = vx::stream(16, 0xAB);  // known: offered without hashing
    Start<CNFCUploadTask>(cancelled, 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();
    // 16 times 0xAB is not the digest of clip.bin, so finding it in the notify shows that it was
    // taken from the session.
    EXPECT_EQ(item.buf10MMD5, vx::stream(16, 0xAB));
    OnLT([&] { mgr->CancelTask(MakeQueueTaskId(23, 49), TaskStatus_Cancel_32); });
    EXPECT_EQ(AwaitResult(23), TaskStatus_Cancel_32);
    EXPECT_TRUE(SentFileControl(3));
    EXPECT_EQ(Fetch(Url(item)).body, "Host Refuse");
}

// Runs both ends in one process: session 31 offers clip.bin, and session 32 fetches it through the
// local server and stores it as received.bin.
TEST_F(NfcTasksTest, TheDownloadTaskFetchesAnOfferedFileChecksItAndRenamesIt) {
    CSession* up = NewSession(31, true);
    Start<CNFCUploadTask>(up, 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();

    CSession* down = NewSession(32, false);
    // The receiver compares its download with this digest, so it has to be the one the sender
    // announced.
    down->bufSrcMD5 = item.buf10MMD5;
    Start<CNFCDownloadTask>(down, 17, EndpointOf(item));
    EXPECT_EQ(AwaitResult(32), TaskStatus_Suc_2);
    EXPECT_EQ(AwaitResult(31), TaskStatus_Suc_2);
    std::ifstream in(down->strSrcPath, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(received == content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);  // no ".NFC" left

    // The same part again: it exists, so it ends at once and the device hears operation 7.
    CSession* again = NewSession(33, false);
    again->strSrcPath = down->strSrcPath;
    // The offer ended with session 31's success, so this download can succeed only by finding the
    // file, not by fetching it.
    Start<CNFCDownloadTask>(again, 17, EndpointOf(item));
    EXPECT_EQ(AwaitResult(33), TaskStatus_Suc_2);
    EXPECT_TRUE(SentFileControl(7));
}

TEST_F(NfcTasksTest, ADownloadThatFailsItsMD5LeavesNoFileAndAForeignAddressIsNotFetched) {
    CSession* up = NewSession(41, true);
    Start<CNFCUploadTask>(up, 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();
    CSession* down = NewSession(42, false);
    // A digest the file cannot match: the transfer itself completes and the check afterwards has
    // to reject it.
    down->bufSrcMD5 = vx::stream(16, 0x11);
    Start<CNFCDownloadTask>(down, 17, EndpointOf(item));
    EXPECT_EQ(AwaitResult(42), TaskStatus_MD5CheckFail_47);
    EXPECT_FALSE(LiteTransfer::FileExists(down->strSrcPath));

    LiteTransfer::LanEndpoint far = EndpointOf(item);
    far.dwIP = 0x08080808;
    CSession* foreign = NewSession(43, false);
    Start<CNFCDownloadTask>(foreign, 17, far);
    // Refused, it waits for a file-server twin that never comes.
    clock->Advance(CNFCDownloadTask::kWaitTwinMs - 1);
    // The parked task stays silent to the last millisecond of its 21,600,000 ms wait, because a
    // report would end the session too early.
    EXPECT_EQ(app.Result(43), 0u);
    clock->Advance(1);
    EXPECT_EQ(AwaitResult(43), TaskStatus_NFC_NotConnect_26);
}

// Uses the curl program as an independent HTTP client, so the machine running the test needs it on
// its path.
TEST_F(NfcTasksTest, CurlFetchesARangeWithTheTokenAndTheLogNeverShowsNotifyOrToken) {
    vx::LogCapture capture;
    Start<CNFCUploadTask>(NewSession(51, true), 49);
    const std::string url = Url(AwaitNotify());
    // The quotes keep the shell from interpreting the "?" in the URL. Both ends of -r count, so
    // 100-199 asks for 100 bytes.
    FILE* curl = ::popen(("curl -s -r 100-199 '" + url + "'").c_str(), "r");
    ASSERT_NE(curl, nullptr);
    std::string body;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, curl)) > 0;) body.append(buf, n);
    EXPECT_EQ(::pclose(curl), 0);
    // Without an option to fail on HTTP errors, curl also exits with 0 after a refusal, so the
    // body is the real proof.
    EXPECT_TRUE(body == content.substr(100, 100));
    EXPECT_EQ(AwaitResult(51), TaskStatus_Suc_2);

    // "/zizizavi/" has 10 characters and "?token=" has 7. Skipping them leaves the bare notify
    // segment and the bare token, the two texts that must not turn up in a log record.
    const size_t segment = url.find("/zizizavi/") + 10;
    const size_t query = url.find("?token=");
    const std::string notifyText = url.substr(segment, query - segment);
    const std::string token = url.substr(query + 7);
    for (const vx::LogRecord& r : capture.Records()) {
        EXPECT_EQ(r.text.find(notifyText), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find(token), std::string::npos) << r.text;
    }
}

// The 10 MB MD5 covers only the head: a download cut short past it still fails, and leaves no file.
TEST_F(NfcTasksTest, ALanDownloadShorterThanAnnouncedFailsEvenPastTheDigestsHead) {
    const std::string big = dir.Path() + "/big.bin";
    // 11 << 20 is 11,534,336 bytes, enough to reach past the 10 MB that the digest covers.
    std::string bytes(11 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 65536);
    std::ofstream(big, std::ios::binary) << bytes;
    CSession* up = NewSession(71, true);
    up->strSrcPath = big;
    up->uSrcSize = bytes.size();
    Start<CNFCUploadTask>(up, 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();

    CSession* down = NewSession(72, false);
    down->bufSrcMD5 = item.buf10MMD5;
    // Announces 12,582,912 bytes, 1 MiB more than the offer holds. The digest of the head matches,
    // so only the length check can refuse the file, and it reports the same status as a wrong
    // digest.
    down->uSrcSize = 12 << 20;
    Start<CNFCDownloadTask>(down, 17, EndpointOf(item));
    EXPECT_EQ(AwaitResult(72), TaskStatus_MD5CheckFail_47);
    EXPECT_FALSE(LiteTransfer::FileExists(down->strSrcPath));
    EXPECT_EQ(FilesInDir(), 2u);  // the two offered files: no ".NFC" left
}

// What a peer's notify may not make a receiver do: write outside the receive folder (a refused name
// leaves the part without a path) or allocate what it announces for a memory file.
TEST_F(NfcTasksTest, APartWithoutAPathOrOverTheMemoryCapEndsBeforeAnythingIsFetched) {
    Start<CNFCUploadTask>(NewSession(61, true), 49);
    const LiteTransfer::NfcNotifyItem item = AwaitNotify();  // a live offer that a download would fetch
    // Each refusal is tried on both ways of receiving, as the LAN and the file-server task must
    // each stop before their first request.
    struct Case {
        const char* what;
        bool lan;
        uint32_t fileType;
        uint64_t size;
        uint32_t status;
    } cases[] = {
        {"refused name, LAN", true, 0, 3000000, TaskStatus_AccessError_Recv_16},
        {"refused name, file server", false, 0, 3000000, TaskStatus_AccessError_Recv_16},
        {"1 TiB memory file, LAN", true, LiteTransfer::kFileTypeMemory, 1ULL << 40, TaskStatus_SizeTooBig_20},
        {"40 GB memory file, file server", false, LiteTransfer::kFileTypeMemory, 40000000000ULL,
         TaskStatus_SizeTooBig_20},
    };
    uint64_t id = 61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSession* down = NewSession(++id, false);
        // An empty path is what a refused name leaves behind. For the memory cases it is normal,
        // since their data goes to a buffer.
        down->strSrcPath.clear();
        down->dwFileType = c.fileType;
        down->uSrcSize = c.size;
        // The right digest, so that the missing path or the size is the only reason to refuse.
        down->bufSrcMD5 = item.buf10MMD5;
        if (c.lan) {
            Start<CNFCDownloadTask>(down, 17, EndpointOf(item));
        } else {
            OnLT([&] {
                // Built by hand because this constructor takes the file index ahead of the
                // callback, while Start passes extra arguments after it.
                tasks.emplace_back(new CFTNDownloadTask(mgr.get(), down, 18, "index", op.get()), false);
                mgr->PushTask(tasks.back().get());
                mgr->KickNextTask();
            });
            clock->Advance(50);
        }
        EXPECT_EQ(AwaitResult(id, c.lan ? 1 : 2), c.status);
        // The buffer is still empty, so the announced size was turned down before memory was
        // reserved for it.
        EXPECT_TRUE(down->bufMemory.IsEmpty());
    }
    std::lock_guard lock(app.mutex);
    // No message to the file server was recorded, so those downloads ended without even asking for
    // an address.
    for (const auto& [cookie, body] : app.sent) EXPECT_NE(body.uMsgType, LiteTransfer::kMsgTypeFileServer);
    EXPECT_EQ(FilesInDir(), 1u);  // the offered file only
}

// A download ends with nothing left of it: the channel starts every download afresh, so a partial
// temporary file would only take room.
TEST_F(NfcTasksTest, ACancelledDownloadLeavesNoPartialTemporaryFile) {
    uint16_t silentPort = 0;
    const int silent = vx::testing::ListenOnLoopback(silentPort, 4);  // accepts, never answers
    ASSERT_GE(silent, 0);

    CSession* down = NewSession(81, false);
    down->bufSrcMD5 = vx::stream(16, 0x5A);
    LiteTransfer::LanEndpoint endpoint;
    // 16 characters, the length of the token key in a real notify.
    endpoint.bufTokenKey = vx::stream(std::string_view("1234567890123456"));
    endpoint.bufNotifyPart = vx::stream(std::string_view("notify"));
    endpoint.dwIP = kLoopback;
    endpoint.wPort = silentPort;
    Start<CNFCDownloadTask>(down, 17, endpoint);
    // Blocks until the download has connected, so the cancel below hits a transfer that is waiting
    // for its answer.
    const int peer = ::accept(silent, nullptr, nullptr);  // the download asked
    ASSERT_GE(peer, 0);
    vx::strutf8 temp;
    // Asks for the path with the same session, name and suffix as the task does, to reach the
    // task's own temporary file.
    OnLT([&] { op->GetTempFilePath(*down, "received.bin", ".NFC", false, temp); });
    // Append mode creates the file if need be and does not cut what is there, so a partial
    // download surely exists when the cancel comes.
    std::ofstream(temp, std::ios::binary | std::ios::app) << "the bytes that came so far";

    OnLT([&] { mgr->CancelTask(MakeQueueTaskId(81, 17), TaskStatus_Cancel_32); });
    EXPECT_EQ(AwaitResult(81), TaskStatus_Cancel_32);
    EXPECT_FALSE(LiteTransfer::FileExists(temp));
    ::close(peer);
    ::close(silent);
}

// A send to a device that counts as connected from the start has no wait of its own: the offer's
// expiry ends it, once, with its failure.
TEST_F(NfcTasksTest, AnOfferThatExpiresUnfetchedEndsItsLanOnlySend) {
    CSession* s = NewSession(91, true);
    Start<CNFCUploadTask>(s, 49, true);
    const std::string url = Url(AwaitNotify());
    // Lets the thread finish with the notify's reply first, so that the jump in time meets a
    // settled offer.
    ASSERT_TRUE(WaitFor([&] { return lt.IsIdleAt(clock->MonotonicMs()); }));
    clock->Advance(CLTHttpServer::kDefaultOfferLifetimeMs - 1);
    EXPECT_EQ(app.Result(91), 0u);
    clock->Advance(1);
    EXPECT_EQ(AwaitResult(91), TaskStatus_NFC_NotConnect_26);
    EXPECT_TRUE(Fetch(url).body == "Host Refuse");
    // A second full lifetime gives any timer left behind the chance to fire; the count below would
    // then show a second report.
    clock->Advance(CLTHttpServer::kDefaultOfferLifetimeMs);
    OnLT([&] { EXPECT_FALSE(mgr->HasTask(91)); });
    std::lock_guard lock(app.mutex);
    EXPECT_EQ(std::count_if(app.reports.begin(), app.reports.end(),
                            [](const TaskReportRecord& r) { return r.uSessionID == 91; }),
              1);
}

}  // namespace
