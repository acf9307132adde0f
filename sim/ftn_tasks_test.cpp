// The file-server upload and download tasks against the sim's file server, with the test playing
// the file server's control side (answering the 0x346 requests the tasks send) and the peer that
// acknowledges notifies. HTTP runs on real time; every delay the tasks arm runs on the manual clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "litetransfer/tasks/ftn_download_task.h"
#include "litetransfer/tasks/ftn_upload_task.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/testing/null_operator.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/md5.h"
#include "platform/base/sync.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/ftn_http_server.h"

namespace {

using namespace LiteTransfer;

// Two different ids, so that the checks on sender and receiver fields notice a swap.
constexpr uint64_t kAccount = 1001;
constexpr uint64_t kDevice = 2002;

// `cookie` is what a reply must carry to reach the request that is waiting for it; see Reply().
struct SentMsg {
    uint32_t cookie;
    MsgCSBody body;
};

// Stands in for the application: it records what the tasks send and report, and lends the buffer
// for memory downloads. The records are written on the tasks' side and read by the test, so both
// go through m_mutex and are handed out as copies.
class RecordingApp : public LiteTransfer::testing::NullOperatorCallback, public IBufferStorage {
public:
    // The body is copied, so the test can look at it long after this call has returned.
    void SendPbMsg(uint32_t cookie, const MsgCSBody* body) override {
        std::lock_guard lock(m_mutex);
        m_sent.push_back({cookie, *body});
    }
    void OnTaskReport(const TaskReportRecord* r) override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(*r);
    }
    // The pointer handed out stays good until the next call resizes m_buffer. The zero fill keeps
    // bytes of an earlier case from passing for received ones.
    bool AccessBuffer(uint64_t, uint8_t** buffer, uint32_t size) override {
        if (!m_bHasBuffer) return false;
        m_buffer.assign(size, 0);
        *buffer = m_buffer.data();
        return true;
    }
    std::vector<SentMsg> Sent() {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::vector<TaskReportRecord> Reports() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // Set by a test before it starts the task; false makes AccessBuffer refuse.
    bool m_bHasBuffer = true;
    std::vector<uint8_t> m_buffer;

private:
    std::mutex m_mutex;
    std::vector<SentMsg> m_sent;
    std::vector<TaskReportRecord> m_reports;
};

// How a task ended, as the listener was told.
struct Ended {
    uint32_t status;
    int32_t failCode;
};

// Puts both kinds of ending, complete and thumb update, into one list, so a count of `ended`
// notices a task that ends twice by either route. There is no lock: the tests read the list
// through OnLT, on the thread that fills it.
class RecordingListener : public ITaskMgrListener {
public:
    void OnSessionNew(CSession*, const LanEndpoint&, const vx::strutf8&) override {}
    void OnSessionStart(CSession*) override {}
    void OnSessionProgress(CSession*, uint64_t, uint64_t) override {}
    void OnSessionComplete(CSession*, uint32_t status, int32_t failCode) override {
        ended.push_back({status, failCode});
    }
    void OnSessionThumbUpdate(CSession*, uint32_t status, int32_t failCode) override {
        ended.push_back({status, failCode});
    }
    std::vector<Ended> ended;  // on "LTMainThread"
};

// Polls in real time, for results of HTTP and hashing that the manual clock can't bring about. The
// condition is tested before the deadline, so one that already holds returns at once. It runs on
// the calling thread; a condition on task state has to go through OnLT itself.
bool WaitFor(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one draw.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The digest in the form sessions and requests hold it, ready to compare with their fields.
vx::stream Md5Of(const std::string& bytes) {
    vx::stream md5;
    CalcMemMD5(bytes.data(), bytes.size(), md5);
    return md5;
}

// Runs real tasks on their own thread with the test playing their peers. A typical test builds a
// session, calls Start, picks up each request with WaitSent, answers it with Reply, and then
// checks the ending with ExpectEndAfter. Manager, operator and tasks are created, used and
// released on m_lt; the test thread reaches them through OnLT.
class FtnTasksTest : public ::testing::Test {
protected:
    FtnTasksTest() {
        // The pause hook returns at once, so no test spends real time in it. The destructor puts
        // an empty function back, since the hook outlives the fixture.
        SetRenamePauseForTest([](uint32_t) {});
        m_lt.Start();
        OnLT([&] {
            m_op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&m_app, &m_lt));
            m_op->SetTempPath(m_dir.Path() + "/tmp/");
            m_op->SetBufferStorage(&m_app);
            m_mgr = CRefPtr<CTaskMgr>(new CTaskMgr(&m_lt));
            m_mgr->SetListener(&m_listener);
        });
    }
    // The order matters: tasks still running are cancelled while the manager exists, then the
    // references are dropped on m_lt, and only then is that thread stopped, as OnLT needs it
    // running.
    ~FtnTasksTest() override {
        OnLT([&] {
            m_mgr->CancelAll(TaskStatus_Cancel_32);
            m_tasks.clear();
            m_mgr = {};
            m_op = {};
        });
        m_lt.Stop();
        SetRenamePauseForTest({});
    }
    // Returns once `fn` has run on m_lt; callers depend on that, since their lambdas capture
    // locals by reference.
    void OnLT(const std::function<void()>& fn) { vx::testing::RunOnTask(m_lt, fn); }
    // Replaces a file already there. The folder must exist: for names under "recv/" call
    // RecvSession first, which creates it.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.Path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A missing file reads as an empty string, so a test that cares about the difference checks
    // for existence as well.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A sending session of the account to the device (another account: the server hashes).
    CRefPtr<CSession> SendSession(const std::string& path, uint64_t size) {
        // No digests are set, which leaves the hashing to the task; tests that want to skip it
        // fill in bufSrcMD5 and bufSrcSHA. `size` is taken as given and need not match the file.
        CRefPtr<CSession> s(new CSession);
        s->uSessionID = ++m_uLastSession;
        s->bSend = 1;
        s->header.u64SrcId = kAccount;
        s->header.u64DstId = kDevice;
        s->strSrcPath = path;
        s->uSrcSize = size;
        return s;
    }
    // The same file as the device receives it after the notify.
    CRefPtr<CSession> RecvSession(const std::string& name, const std::string& bytes) {
        // Source and destination are the other way round from SendSession. The digest is the one
        // the download is checked against, so it is taken from the true bytes even when a test
        // serves others.
        CRefPtr<CSession> s(new CSession);
        s->uSessionID = ++m_uLastSession;
        s->header.u64SrcId = kDevice;
        s->header.u64DstId = kAccount;
        s->strSrcPath = m_dir.Path() + "/recv/" + name;
        std::filesystem::create_directories(m_dir.Path() + "/recv");
        s->uSrcSize = bytes.size();
        s->bufSrcMD5 = Md5Of(bytes);
        return s;
    }
    // Builds a task on m_lt, queues it and lets it start. `args` go between the session and the
    // operator in the task's constructor. m_tasks holds a reference, so the returned pointer stays
    // valid until the fixture is torn down.
    template <class Task, class... A>
    Task* Start(CSession* session, A&&... args) {
        Task* task = nullptr;
        OnLT([&] {
            task = new Task(m_mgr.get(), session, std::forward<A>(args)..., m_op.get());
            m_tasks.emplace_back(task, false);
            EXPECT_TRUE(m_mgr->PushTask(task));
            m_mgr->KickNextTask();
        });
        // Lets the start asked for by KickNextTask run on the manual clock. Hashing begun by the
        // task may be waited for here, which is why the cancel test doesn't use Start.
        m_clock->Advance(50);
        return task;
    }
    // The `n`-th message the tasks sent (from 1).
    SentMsg WaitSent(size_t n) {
        // `n` counts from the start of the test and over all its tasks, so the tables add the
        // number sent before the case. After a timeout the failure is noted and an empty message
        // returned, and the test goes on.
        EXPECT_TRUE(WaitFor([&] { return m_app.Sent().size() >= n; })) << "message " << n << " never sent";
        const auto sent = m_app.Sent();
        return sent.size() >= n ? sent[n - 1] : SentMsg{};
    }
    // Delivers an answer on m_lt, where the tasks live, matched to its request by the cookie.
    void Reply(const SentMsg& msg, MsgSCBody reply) {
        OnLT([&] { m_op->DoPbMsgReply(msg.cookie, reply); });
    }
    // Zero accepts the notify; the status table sends 1 to have it refused.
    void Ack(const SentMsg& msg, uint32_t result = 0) {
        MsgSCBody reply;
        reply.uMsgType = kMsgTypeNotify;
        reply.uMsgSubType = kMsgSubTypeNotify;
        reply.dwReplyWord = result;
        Reply(msg, reply);
    }
    // A reply with just the timeout flag set, so a test gets a timeout without waiting for one.
    static MsgSCBody TimedOut() {
        MsgSCBody reply;
        reply.bTimeout = 1;
        return reply;
    }
    // Sends the task to the sim's port on loopback. With `exists` set the server claims to have
    // the file already, and the task must not upload it.
    MsgSCBody ApplyUploadAnswer(int32_t code, bool exists = false) const {
        MsgSCBody reply;
        reply.uMsgType = kMsgTypeFileServer;
        reply.replyKind = kKindApplyUpload;
        reply.applyUploadRsp = {.nRetCode = code,
                                .strUploadIp = "127.0.0.1",
                                .dwUploadPort = m_server.Port(),
                                .bufFileId = vx::stream(std::string_view("file-id")),
                                .bufUploadKey = vx::stream(std::string_view("upload-key")),
                                .bFileExist = exists ? 1u : 0u};
        return reply;
    }
    // The id differs from the "file-id" of the apply answer, so a test can tell which of the two
    // the notify carries.
    static MsgSCBody UploadSuccAnswer(int32_t code) {
        MsgSCBody reply;
        reply.uMsgType = kMsgTypeFileServer;
        reply.replyKind = kKindUploadSucc;
        reply.uploadSuccRsp.nRetCode = code;
        reply.uploadSuccRsp.fileInfo.bufFileId = vx::stream(std::string_view("peer-file-id"));
        return reply;
    }
    // The key goes out raw while the sim is given its hex form from RkeyText. The cookie must be
    // the one the test passes to AddDownload, or the sim answers 403.
    MsgSCBody ApplyDownloadAnswer(int32_t code, const std::string& rkey) const {
        MsgSCBody reply;
        reply.uMsgType = kMsgTypeFileServer;
        reply.replyKind = kKindApplyDownload;
        reply.applyDownloadRsp.nRetCode = code;
        reply.applyDownloadRsp.downloadInfo = {.bufDownloadKey = vx::stream(rkey),
                                               .strDownloadIp = "127.0.0.1",
                                               .dwDownloadPort = m_server.Port(),
                                               .strCookie = "cookie"};
        return reply;
    }
    // The sim wants the rkey as the task sends it: upper-case hex of the download key.
    static std::string RkeyText(const std::string& rkey) {
        vx::strutf8 hex;
        // For example "rk" becomes "726B".
        ToHex(vx::stream(rkey), hex);
        return hex;
    }
    // Reads the listener's list on the thread that writes it.
    size_t EndedCount() {
        size_t n = 0;
        OnLT([&] { n = m_listener.ended.size(); });
        return n;
    }
    // Status 999 means that nothing has ended yet; no test expects it, so the comparison fails
    // plainly.
    Ended LastEnded() {
        Ended e{999, 0};
        OnLT([&] {
            if (!m_listener.ended.empty()) e = m_listener.ended.back();
        });
        return e;
    }
    // The task ends exactly `delayMs` after this point (0: it has already ended).
    void ExpectEndAfter(uint64_t delayMs, size_t endedBefore) {
        // An immediate end may still hang on HTTP or hashing, which take real time, so it is
        // polled for and the clock stays where it is.
        if (delayMs == 0) {
            EXPECT_TRUE(WaitFor([&] { return EndedCount() > endedBefore; }));
            return;
        }
        // For 20000 the clock goes to 19999, where the count must be unchanged, and then one step
        // further, where it must have grown by exactly one. The wait must already be armed when
        // this is called; otherwise the clock moves too early and the end comes late.
        m_clock->Advance(delayMs - 1);
        EXPECT_EQ(EndedCount(), endedBefore) << "ended before " << delayMs << " ms";
        m_clock->Advance(1);
        EXPECT_EQ(EndedCount(), endedBefore + 1) << "not ended after " << delayMs << " ms";
    }

    // Declared first, so it also captures what the later members log while they are built and
    // destroyed.
    vx::LogCapture m_log;
    // Stands before m_lt, so the manual clock is in place before the task thread's object exists
    // and goes only after it.
    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir;
    CVXTaskIO m_lt{"LTMainThread", 10, 1};
    sim::FtnHttpServer m_server;
    RecordingApp m_app;
    RecordingListener m_listener;
    CRefPtr<CLiteOperateCallback> m_op;
    CRefPtr<CTaskMgr> m_mgr;
    // Keeps every started task alive until the destructor releases them on m_lt.
    std::vector<CRefPtr<CTask>> m_tasks;
    // Raised before use, so the first session gets 0x1001.
    uint64_t m_uLastSession = 0x1000;
};

// The account sends a file to the device: hash, apply, ftn_handler blocks, success report, notify;
// the device then fetches it byte for byte into its receive folder and the server copy is deleted.
TEST_F(FtnTasksTest, UploadThenDownloadThroughTheServer) {
    // An odd size, so the upload can't come out as a whole number of even-sized blocks and the
    // last one is a partial one.
    const std::string bytes = RandomBytes(700001, 7);
    const std::string path = WriteFile("photo one.jpg", bytes);
    CRefPtr<CSession> send = SendSession(path, bytes.size());
    // 50 is the queue the task goes into, the one the status table looks at with GetQueue(50).
    Start<CFTNUploadTask>(send.get(), uint8_t{50});

    const SentMsg apply = WaitSent(1);
    EXPECT_EQ(apply.body.uMsgType, kMsgTypeFileServer);
    EXPECT_EQ(apply.body.requestKind, kKindApplyUpload);
    EXPECT_EQ(apply.body.dwRequestWord, 38u);
    const ApplyUploadReq& req = apply.body.applyUpload;
    EXPECT_EQ(req.uSenderId, kAccount);
    EXPECT_EQ(req.uReceiverId, kDevice);
    EXPECT_EQ(req.uFileSize, bytes.size());
    EXPECT_EQ(req.strFileName, "photo one.jpg");
    // The file is far below 10 MB, so the digest of its head is the digest of the whole.
    EXPECT_EQ(req.buf10MMD5, Md5Of(bytes));
    ASSERT_EQ(req.bufSHA1.GetSize(), 20u);

    // The sim files the upload under the raw SHA-1, known here only from the request. It must be
    // registered before the reply, because the reply sets the upload off.
    const std::string fileKey(req.bufSHA1.View());
    m_server.ExpectUpload(fileKey, bytes.size());
    Reply(apply, ApplyUploadAnswer(0));

    // The success report follows the last block, so the server's copy is complete when it is read
    // below.
    const SentMsg succ = WaitSent(2);
    EXPECT_EQ(succ.body.requestKind, kKindUploadSucc);
    EXPECT_EQ(succ.body.uploadSucc.strFileId, "file-id");
    const auto up = m_server.GetUpload(fileKey);
    EXPECT_TRUE(std::string(up.data.begin(), up.data.end()) == bytes);
    Reply(succ, UploadSuccAnswer(0));

    const SentMsg notify = WaitSent(3);
    EXPECT_EQ(notify.body.uMsgType, kMsgTypeNotify);
    EXPECT_EQ(notify.body.uMsgSubCmd, kSubCmdFtnNotify);
    EXPECT_EQ(notify.body.header, send->header);
    ASSERT_EQ(notify.body.vecFtnNotify.size(), 1u);
    const FtnNotifyItem& item = notify.body.vecFtnNotify[0];
    EXPECT_EQ(item.uSessionID, send->uSessionID);
    // This id comes from the answer to the success report, not from the apply answer.
    EXPECT_EQ(item.strFileIndex, "peer-file-id");
    EXPECT_EQ(item.buf10MMD5, Md5Of(bytes));
    EXPECT_EQ(item.bufSHA1, Md5Of(bytes));  // no thumbnail: the file's own MD5 goes with it
    EXPECT_EQ(item.uFileSize, bytes.size());
    EXPECT_EQ(item.dwFirstSend, 0u);
    Ack(notify);
    ExpectEndAfter(1000, 0);
    EXPECT_EQ(LastEnded().status, TaskStatus_Suc_2);
    ASSERT_EQ(m_app.Reports().size(), 1u);
    EXPECT_EQ(m_app.Reports()[0].bFileExist, 0);
    EXPECT_EQ(m_app.Reports()[0].nFailCode, 0xFFFF);
    EXPECT_EQ(m_app.Reports()[0].wServerPort, m_server.Port());
    // The file index stays out of the log.
    EXPECT_FALSE(m_log.Contains("peer-file-id"));

    // The device side.
    m_server.AddDownload(RkeyText("rk"), "cookie", std::string(up.data.begin(), up.data.end()));
    // Name and file index are taken from the notify, as a receiving device would get them, and the
    // sim serves the bytes it received, so the final comparison covers the whole round trip.
    CRefPtr<CSession> recv = RecvSession(item.strFileName, bytes);
    Start<CFTNDownloadTask>(recv.get(), uint8_t{18}, item.strFileIndex);
    // Numbering goes on from the upload's three messages.
    const SentMsg applyDown = WaitSent(4);
    EXPECT_EQ(applyDown.body.requestKind, kKindApplyDownload);
    EXPECT_EQ(applyDown.body.applyDownload.uSenderId, kDevice);
    EXPECT_EQ(applyDown.body.applyDownload.bufFileIndex, vx::stream(std::string_view("peer-file-id")));
    Reply(applyDown, ApplyDownloadAnswer(0, "rk"));
    const SentMsg del = WaitSent(5);
    EXPECT_EQ(del.body.requestKind, kKindDeleteFile);
    EXPECT_EQ(del.body.deleteFile.uSenderId, kDevice);
    EXPECT_EQ(del.body.deleteFile.uReceiverId, kAccount);
    EXPECT_EQ(del.body.deleteFile.dwField30, 1u);
    EXPECT_EQ(del.body.deleteFile.strFileIndex, "peer-file-id");
    // The delete request is left unanswered and the task ends all the same. The count before is 1
    // because the upload has ended already.
    ExpectEndAfter(0, 1);
    EXPECT_EQ(LastEnded().status, TaskStatus_Suc_2);
    EXPECT_TRUE(ReadFile(recv->strSrcPath) == bytes);
    // Nothing may be left in the temp folder once the file is in place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path() + "/tmp"), {}), 0);
}

// Every end of the upload, with its status, fail code and how long after the deciding event the
// task ends (0: at once).
TEST_F(FtnTasksTest, UploadStatusTable) {
    const std::string bytes = RandomBytes(100000, 3);
    // Where a case departs from a clean upload. With None the task ends before it sends its apply
    // request.
    enum class Step {
        None,
        ApplyTimeout,
        ApplyRefused,
        V2Refused,
        Exists,
        UploadFault,
        UploadFinished,
        SuccRefused,
        NotifyRefused
    };
    struct Case {
        const char* name;
        std::string path;  // empty: a file of `bytes`
        // Marks the session as a memory one with no data attached, so there is nothing to hash.
        bool memoryWithoutData;
        Step step;
        uint32_t status;
        int32_t failCode;
        // Manual-clock time from the deciding event to the end of the task.
        uint64_t delayMs;
        uint8_t bFileExist;
    };
    const std::string empty = WriteFile("empty", "");
    // The delays follow a pattern: a task stopped before its apply request ends at once, one that
    // fails later ends after 20000 ms, and one that succeeds ends after 1000 ms. bFileExist is 1
    // in the two cases where the server had the whole file beforehand.
    const Case cases[] = {
        {"missing file", m_dir.Path() + "/none", false, Step::None, 25, 0, 0, 0},
        {"zero-size file", empty, false, Step::None, 19, 0, 0, 0},
        {"memory session without data: hash fails", "", true, Step::None, 15, 0, 0, 0},
        {"apply timed out", "", false, Step::ApplyTimeout, 39, 0, 20000, 0},
        {"V3 apply refused", "", false, Step::ApplyRefused, 44, -5, 20000, 0},
        {"V2 apply refused", "", false, Step::V2Refused, 48, -6, 20000, 0},
        {"the server has the file: no upload", "", false, Step::Exists, 2, 0, 1000, 1},
        {"ftn_handler error in a block", "", false, Step::UploadFault, 15, 0, 20000, 0},
        {"the server has the whole file: 654321", "", false, Step::UploadFinished, 2, 0, 1000, 1},
        {"upload success report refused", "", false, Step::SuccRefused, 36, 0, 20000, 0},
        {"notify refused", "", false, Step::NotifyRefused, 36, 0, 20000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so messages, endings and HTTP requests are counted relative
        // to where the previous case left them.
        const size_t sentBefore = m_app.Sent().size();
        const size_t endedBefore = EndedCount();
        const size_t requestsBefore = m_server.RequestCount();
        // The index in the table gives each case a file name of its own.
        const std::string path = c.path.empty() ? WriteFile("f" + std::to_string(&c - cases), bytes) : c.path;
        CRefPtr<CSession> s = SendSession(path, bytes.size());
        if (c.memoryWithoutData) s->dwFileType = kFileTypeMemory;
        // Both digests are given, so there is nothing left to hash and the size alone decides the
        // case.
        if (c.path == empty) {
            s->uSrcSize = 0;
            s->bufSrcMD5 = Md5Of("");
            s->bufSrcSHA = vx::stream(20, 1);
        }
        Start<CFTNUploadTask>(s.get(), uint8_t{50});
        if (c.step == Step::None) {
            ExpectEndAfter(0, endedBefore);
        } else {
            const SentMsg apply = WaitSent(sentBefore + 1);
            const std::string fileKey(apply.body.applyUpload.bufSHA1.View());
            MsgSCBody answer = ApplyUploadAnswer(0);
            switch (c.step) {
                case Step::ApplyTimeout:
                    answer = TimedOut();
                    break;
                case Step::ApplyRefused:
                    answer = ApplyUploadAnswer(c.failCode);
                    break;
                // Just the V2 part holds the refusal. The other part still says 0, so the expected
                // -6 shows that the task reads the part its reply kind names.
                case Step::V2Refused:
                    answer.replyKind = kKindApplyUploadV2Rsp;
                    answer.applyUploadRspV2.nRetCode = c.failCode;
                    break;
                // No upload is registered, and the request count is checked at the end: the task
                // must not contact the server.
                case Step::Exists:
                    answer = ApplyUploadAnswer(0, true);
                    break;
                // Queued before the reply goes out, so the first block's request is the one that
                // uses up the fault.
                case Step::UploadFault:
                    m_server.ExpectUpload(fileKey, bytes.size());
                    m_server.QueueFault(sim::FtnHttpServer::Fault::FtnError(7));
                    break;
                // The server holds all 100000 bytes from the start, so the block sent is answered
                // with the end of the file. The task takes that for success and still reports and
                // notifies.
                case Step::UploadFinished:
                    m_server.ExpectUploadToFile(fileKey, bytes.size(), m_dir.Path() + "/stored",
                                                bytes.size());
                    break;
                // The two refusals at the end need an upload that really goes through.
                default:
                    m_server.ExpectUpload(fileKey, bytes.size());
                    break;
            }
            Reply(apply, answer);
            // The error arrives by HTTP in real time and no further message announces it. The test
            // waits until the task is parked, since moving the clock before its wait is armed
            // would spoil the timing check.
            if (c.step == Step::UploadFault) {
                ASSERT_TRUE(WaitFor([&] {
                    uint32_t parked = 0;
                    OnLT([&] { parked = m_mgr->GetQueue(50)->ZombieCount(); });
                    return parked == 1;
                }));
            }
            // The steps that get as far as the success report; the others stop before it and have
            // no second message to wait for.
            const bool announces = c.step == Step::Exists || c.step == Step::UploadFinished ||
                                   c.step == Step::SuccRefused || c.step == Step::NotifyRefused;
            if (announces) {
                const SentMsg succ = WaitSent(sentBefore + 2);
                ASSERT_EQ(succ.body.requestKind, kKindUploadSucc);
                if (c.step == Step::SuccRefused) {
                    Reply(succ, UploadSuccAnswer(-1));
                } else {
                    Reply(succ, UploadSuccAnswer(0));
                    const SentMsg notify = WaitSent(sentBefore + 3);
                    Ack(notify, c.step == Step::NotifyRefused ? 1 : 0);
                }
            }
            // A parked task frees its running place while it waits for its end.
            uint32_t parked = 0;
            // Exactly one: tasks of earlier cases must have left the queue when they ended.
            OnLT([&] { parked = m_mgr->GetQueue(50)->ZombieCount(); });
            EXPECT_EQ(parked, 1u);
            ExpectEndAfter(c.delayMs, endedBefore);
        }
        EXPECT_EQ(LastEnded().status, c.status);
        EXPECT_EQ(LastEnded().failCode, c.failCode);
        if (c.step == Step::Exists) EXPECT_EQ(m_server.RequestCount(), requestsBefore);
        const auto reports = m_app.Reports();
        // The last report belongs to this case, as the cases run one after another.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().bFileExist, c.bFileExist);
    }
}

// An old-way upload (V2, way 1) goes on while the SHA-1 it starts leads to a hit request; the hit's
// ftn_handler upload wins here, the old way is cancelled, and the hit's file id is announced.
TEST_F(FtnTasksTest, HitUploadOvertakesTheOldWay) {
    const std::string bytes = RandomBytes(200000, 5);
    const std::string path = WriteFile("doc.txt", bytes);
    CRefPtr<CSession> s = SendSession(path, bytes.size());
    s->bufSrcMD5 = Md5Of(bytes);  // only the SHA-1 is left to hash
    OnLT([&] { s->SetNotifyStart(true); });
    Start<CFTNUploadTask>(s.get(), uint8_t{50});
    const SentMsg apply = WaitSent(1);
    MsgSCBody v2;
    v2.uMsgType = kMsgTypeFileServer;
    v2.replyKind = kKindApplyUploadV2Rsp;
    // "uk" is 756B in hex, the text that the log is searched for at the end.
    v2.applyUploadRspV2 = {.strUploadIp = "127.0.0.1",
                           .dwUploadPort = m_server.Port(),
                           .bufFileId = vx::stream(std::string_view("old-id")),
                           .bufUploadKey = vx::stream(std::string_view("uk")),
                           .dwUploadWay = 1};
    // The server takes no old-way upload yet: its first block is refused and retried later.
    Reply(apply, v2);

    // Arrives while the old way is still held up by its refused block, so both uploads are open at
    // this point.
    const SentMsg hit = WaitSent(2);
    EXPECT_EQ(hit.body.requestKind, kKindApplyUploadHit);
    // Unlike the apply request, the hit request names the device as sender as well as receiver.
    EXPECT_EQ(hit.body.applyUploadHit.uSenderId, kDevice);
    EXPECT_EQ(hit.body.applyUploadHit.uReceiverId, kDevice);
    EXPECT_EQ(hit.body.applyUploadHit.buf10MMD5, Md5Of(bytes));
    ASSERT_EQ(hit.body.applyUploadHit.bufSHA1.GetSize(), 20u);
    // Registered before the hit is answered, because that answer starts the second upload.
    m_server.ExpectUpload(std::string(hit.body.applyUploadHit.bufSHA1.View()), bytes.size());
    // The hit answer uses the same V2 fields with another reply kind. Its file id is changed, so
    // "hit-id" in the success report proves which upload won.
    MsgSCBody hitAnswer = v2;
    hitAnswer.replyKind = kKindApplyUploadHitRsp;
    hitAnswer.applyUploadRspV2.bufFileId = vx::stream(std::string_view("hit-id"));
    Reply(hit, hitAnswer);

    const SentMsg succ = WaitSent(3);
    EXPECT_EQ(succ.body.requestKind, kKindUploadSucc);
    EXPECT_EQ(succ.body.uploadSucc.strFileId, "hit-id");
    const auto up = m_server.GetUpload(std::string(hit.body.applyUploadHit.bufSHA1.View()));
    EXPECT_TRUE(std::string(up.data.begin(), up.data.end()) == bytes);
    Reply(succ, UploadSuccAnswer(0));
    Ack(WaitSent(4));
    // The old way's retry would fall due within this second: it was cancelled, so nothing is sent.
    const size_t requests = m_server.RequestCount();
    ExpectEndAfter(1000, 0);
    EXPECT_EQ(m_server.RequestCount(), requests);
    EXPECT_EQ(LastEnded().status, TaskStatus_Suc_2);
    ASSERT_EQ(m_app.Reports().size(), 1u);
    // Another code than the 0xFFFF that the plain upload reports.
    EXPECT_EQ(m_app.Reports()[0].nFailCode, 0x10002);
    // The upload key travels in the URL's query only, which the log leaves out.
    EXPECT_FALSE(m_log.Contains("ukey=756B"));
    OnLT([&] { s->SetNotifyStart(false); });
}

// A cancel while the file is being hashed ends the task at once with the given status; the hash
// comes back to an ended task and asks for nothing.
TEST_F(FtnTasksTest, CancelWhileHashingEndsAtOnce) {
    const std::string path = WriteFile("sparse.bin", "x");
    // Grows the one-byte file to 512 MiB without writing it, which keeps the hash busy long enough
    // for the cancel to overtake it.
    ASSERT_EQ(::truncate(path.c_str(), 512 << 20), 0);
    CRefPtr<CSession> s = SendSession(path, 512 << 20);
    // Start and cancel run in one call on m_lt, so the hash result can't be handled between them.
    OnLT([&] {
        // Started and cancelled in one go: the clock's barrier would wait for the hash to finish.
        auto* task = new CFTNUploadTask(m_mgr.get(), s.get(), 50, m_op.get());
        m_tasks.emplace_back(task, false);
        m_mgr->PushTask(task);
        m_mgr->StartNextTask();
        EXPECT_TRUE(m_mgr->CancelTask(task->TaskId(), TaskStatus_Cancel_32));
    });
    // Checked without waiting or moving the clock: the end must have come from within CancelTask.
    EXPECT_EQ(EndedCount(), 1u);
    EXPECT_EQ(LastEnded().status, TaskStatus_Cancel_32);
    // Waits in real time until the hashing task has nothing left to do, so that its late result
    // has been produced.
    ASSERT_TRUE(WaitFor([&] {
        bool idle = true;
        vx::ForEachTask([&](CVXTaskBase& t) {
            if (t.GetName() == "CalcSHATask") idle = idle && t.IsIdleAt(m_clock->MonotonicMs());
        });
        return idle;
    }));
    // An empty pass through m_lt lets a hash result already queued there be handled first; without
    // it the checks below could run too early and prove nothing.
    OnLT([] {});
    EXPECT_TRUE(m_app.Sent().empty());
    EXPECT_EQ(EndedCount(), 1u);
}

// The largest file the server takes, sparse: the server already holds all but its last 5 MiB, so
// the upload resumes there and every block's offset must come out right near 2 GiB.
TEST_F(FtnTasksTest, LargestFileResumesNearTwoGiB) {
    // 2147483647 bytes, the largest value of a signed 32-bit integer; the server's part ends
    // 5242880 bytes earlier, at 2142240767.
    constexpr uint64_t kSize = (1ULL << 31) - 1;
    constexpr uint64_t kHave = kSize - (5 << 20);
    const std::string path = m_dir.Path() + "/big.bin";
    const std::string tail = RandomBytes(kSize - kHave, 9);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Writing at a far offset leaves a hole before it, so the file has its full size but takes
        // up little more than the tail on disk.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kHave)),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    CRefPtr<CSession> s = SendSession(path, kSize);
    // Digests given, as for a file sent again: no pass over 2 GiB.
    s->bufSrcMD5 = vx::stream(16, 5);
    // Made-up digests of the right lengths, 16 and 20 bytes. That is enough here, as the sim only
    // uses the SHA-1 as the name of the upload.
    s->bufSrcSHA = vx::stream(20, 6);
    Start<CFTNUploadTask>(s.get(), uint8_t{50});
    const SentMsg apply = WaitSent(1);
    EXPECT_EQ(apply.body.applyUpload.uFileSize, kSize);
    const std::string stored = m_dir.Path() + "/stored.bin";
    m_server.ExpectUploadToFile(std::string(apply.body.applyUpload.bufSHA1.View()), kSize, stored, kHave);
    Reply(apply, ApplyUploadAnswer(0));
    const SentMsg succ = WaitSent(2);
    EXPECT_EQ(succ.body.requestKind, kKindUploadSucc);
    const auto up = m_server.GetUpload(std::string(apply.body.applyUpload.bufSHA1.View()));
    EXPECT_EQ(up.nextOffset, kSize);
    uint64_t next = kHave;
    // Blocks the server refused are skipped: a block sent below the resume point is turned down
    // and answered with that offset. Those accepted must join without gap or overlap from
    // 2142240767 up to the full size.
    for (const auto& b : up.blocks) {
        if (!b.accepted) continue;
        EXPECT_EQ(b.offset, next);
        next = b.offset + b.dataLength;
    }
    EXPECT_EQ(next, kSize);
    // Just the tail is compared, since the bytes below it were never sent.
    std::string got(tail.size(), 0);
    const int fd = ::open(stored.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, got.data(), got.size(), static_cast<off_t>(kHave)),
              static_cast<ssize_t>(got.size()));
    ::close(fd);
    EXPECT_TRUE(got == tail);

    // One byte more is refused before any request.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSize + 1)), 0);
    // 2147483648 bytes, with digests given again so that nothing but the size can end the task.
    CRefPtr<CSession> tooBig = SendSession(path, kSize + 1);
    tooBig->bufSrcMD5 = vx::stream(16, 5);
    tooBig->bufSrcSHA = vx::stream(20, 6);
    // The first upload still waits for the answer to its success report, so the next ending
    // counted is that of the oversized file.
    const size_t ended = EndedCount();
    Start<CFTNUploadTask>(tooBig.get(), uint8_t{50});
    ExpectEndAfter(0, ended);
    EXPECT_EQ(LastEnded().status, TaskStatus_SizeTooBig_20);
    // The two messages are the first upload's apply request and success report.
    EXPECT_EQ(m_app.Sent().size(), 2u);
}

// Every end of the download, with what is left on disk.
TEST_F(FtnTasksTest, DownloadStatusTable) {
    const std::string bytes = RandomBytes(30000, 11);
    // What the test does after the apply request. With None the task must end without sending one.
    enum class Serve { None, Timeout, Refused, Good, Other, Short, TargetAppears, Memory, MemoryNoBuffer };
    struct Case {
        const char* name;
        Serve serve;
        // Overrides the session's size; 1 << 62 is more than any disk here has free.
        uint64_t announcedSize;  // 0: the file's
        uint32_t status;
        int32_t failCode;
        bool deleteSent;
        bool fileAtTarget;
    };
    // Every download ends at once, without the waits of the upload. The server's copy is deleted
    // just in the case that fetched the file successfully; after a failure it must stay.
    const Case cases[] = {
        {"already there", Serve::None, 0, 2, 0, false, true},
        {"not enough space", Serve::None, 1ULL << 62, 17, 0, false, false},
        {"apply timed out", Serve::Timeout, 0, 39, 0, false, false},
        {"apply refused", Serve::Refused, 0, 44, -3, false, false},
        {"other bytes: MD5 check fails", Serve::Other, 0, 47, 0, false, false},
        {"short file with the right head", Serve::Short, 0, 47, 0, false, false},
        {"a file appeared at the target: kept, not replaced", Serve::TargetAppears, 0, 46, 0, false, true},
        {"memory session into the application's buffer", Serve::Memory, 0, 2, 0, true, false},
        {"memory session without a buffer", Serve::MemoryNoBuffer, 0, 16, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sentBefore = m_app.Sent().size();
        const size_t endedBefore = EndedCount();
        const std::string name = "r" + std::to_string(&c - cases) + ".bin";
        // Also creates the receive folder that the WriteFile calls below need.
        CRefPtr<CSession> s = RecvSession(name, bytes);
        if (c.announcedSize) s->uSrcSize = c.announcedSize;
        if (c.serve == Serve::Memory || c.serve == Serve::MemoryNoBuffer) s->dwFileType = kFileTypeMemory;
        m_app.m_bHasBuffer = c.serve != Serve::MemoryNoBuffer;
        // Four bytes stand where 30000 are announced, and the status is still success: the file's
        // presence decides, and its content must be left alone.
        if (c.serve == Serve::None && c.status == 2) WriteFile("recv/" + name, "mine");
        const std::string rkey = "k" + name;
        std::string served = bytes;
        // One flipped bit keeps the length right, so the digest is what has to catch it.
        if (c.serve == Serve::Other) served[100] ^= 1;
        // 30001 bytes are announced and 30000 served. The digest matches, so the length is what
        // has to catch it.
        if (c.serve == Serve::Short) {
            // The head that the 10 MB MD5 covers is the whole file here, so the announced size and
            // digest are those of a longer file with this head.
            s->uSrcSize = bytes.size() + 1;
        }
        m_server.AddDownload(RkeyText(rkey), "cookie", served);
        Start<CFTNDownloadTask>(s.get(), uint8_t{18}, vx::strutf8("index-" + name));
        if (c.serve != Serve::None) {
            const SentMsg apply = WaitSent(sentBefore + 1);
            // Written between the apply request and its answer: after the task's first look at the
            // target, and before the download can finish and want that name.
            if (c.serve == Serve::TargetAppears) WriteFile("recv/" + name, "mine");
            Reply(apply, c.serve == Serve::Timeout   ? TimedOut()
                         : c.serve == Serve::Refused ? ApplyDownloadAnswer(c.failCode, rkey)
                                                     : ApplyDownloadAnswer(0, rkey));
        }
        ExpectEndAfter(0, endedBefore);
        EXPECT_EQ(LastEnded().status, c.status);
        EXPECT_EQ(LastEnded().failCode, c.failCode);
        const auto sent = m_app.Sent();
        // There must be a message beyond the apply request, and the last one must be the delete
        // request.
        const bool deleteSent =
            sent.size() > sentBefore + 1 && sent.back().body.requestKind == kKindDeleteFile;
        EXPECT_EQ(deleteSent, c.deleteSent);
        const std::string target = m_dir.Path() + "/recv/" + name;
        // A memory download must leave no file, so its bytes are looked for in the application's
        // buffer instead.
        EXPECT_EQ(std::filesystem::exists(target), c.fileAtTarget);
        if (c.fileAtTarget) EXPECT_EQ(ReadFile(target), "mine");
        if (c.serve == Serve::Memory)
            EXPECT_TRUE(std::string(m_app.m_buffer.begin(), m_app.m_buffer.end()) == bytes);
        if (c.serve == Serve::None) EXPECT_EQ(sent.size(), sentBefore);
    }
    // The download key and file index stay out of the log.
    EXPECT_FALSE(m_log.Contains(RkeyText("kr4.bin")));
    // Index 4 is the case with the flipped bit, which gets as far as downloading and then fails,
    // so both texts had a chance to be logged.
    EXPECT_FALSE(m_log.Contains("index-r4"));
}

}  // namespace
