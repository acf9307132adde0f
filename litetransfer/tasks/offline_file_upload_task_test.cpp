/*
 * Drives the offline send through a real task manager and operate callback, with the application
 * and the listener replaced by recorders. Start queues a task on the "LTMainThread" task, the
 * request it sends lands in RecordingApp with its cookie, and Reply feeds an answer back under
 * that cookie, which makes the task take its next step. The tests then compare the recorded
 * messages, end statuses and reports. Objects of the engine are created, used and released through
 * OnLT, so they stay on the one thread they are written for.
 */
#include "litetransfer/tasks/offline_file_upload_task.h"

#include <gtest/gtest.h>

#include <functional>

#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/testing/null_operator.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"

namespace {

using namespace LiteTransfer;

// The cookie is kept beside the body because Reply needs it to lead an answer back to the handler
// of this very message.
struct SentMsg {
    uint32_t cookie;
    MsgCSBody body;
};

// Called on "LTMainThread" only, and read there by the test.
class RecordingApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    // Copies the body, as the test reads it long after the call that passed the pointer has
    // returned.
    void SendPbMsg(uint32_t cookie, const MsgCSBody* body) override { sent.push_back({cookie, *body}); }
    void OnTaskReport(const TaskReportRecord* r) override { reports.push_back(*r); }
    std::vector<SentMsg> sent;
    std::vector<TaskReportRecord> reports;
};

// Keeps the status and fail code of each ended session, in order, so a test can also see that a
// session ended exactly once.
class RecordingListener : public ITaskMgrListener {
public:
    void OnSessionNew(CSession*, const LanEndpoint&, const vx::strutf8&) override {}
    void OnSessionStart(CSession*) override {}
    void OnSessionProgress(CSession*, uint64_t, uint64_t) override {}
    void OnSessionComplete(CSession*, uint32_t status, int32_t failCode) override {
        ended.push_back({status, failCode});
    }
    void OnSessionThumbUpdate(CSession*, uint32_t, int32_t) override {}
    std::vector<std::pair<uint32_t, int32_t>> ended;
};

class OfflineFileUploadTaskTest : public ::testing::Test {
protected:
    OfflineFileUploadTaskTest() {
        m_lt.Start();
        OnLT([&] {
            m_op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&m_app, &m_lt));
            m_mgr = CRefPtr<CTaskMgr>(new CTaskMgr(&m_lt));
            m_mgr->SetListener(&m_listener);
        });
    }
    // The order matters: tasks still waiting are cancelled while the manager and the callback
    // exist, then the references go on the engine's thread, and the thread stops last because OnLT
    // needs it running.
    ~OfflineFileUploadTaskTest() override {
        OnLT([&] {
            m_mgr->CancelAll(TaskStatus_Cancel_32);
            m_tasks.clear();
            m_mgr = {};
            m_op = {};
        });
        m_lt.Stop();
    }
    void OnLT(const std::function<void()>& fn) { vx::testing::RunOnTask(m_lt, fn); }
    CRefPtr<CSession> NewSession(uint32_t fileFrom, std::string_view key) {
        CRefPtr<CSession> s(new CSession);
        // A fresh number per session gives each task an id of its own, as the id is made from the
        // session id and the key; the first is 0x2001.
        s->uSessionID = ++m_uLastSession;
        s->bSend = 1;
        s->header.u64SrcId = 1001;
        s->header.u64DstId = 2002;
        // The colon makes the plain file name differ from the legal one, so a test can tell which
        // of them a message carries.
        s->strSrcPath = "/data/report:v2.pdf";
        s->uSrcSize = 4321;
        s->bufSrcMD5 = vx::stream(16, 0xAB);
        s->emFileFrom = fileFrom;
        s->bufOfflineFileKey = vx::stream(key);
        s->dwGroupID = 7;
        s->dwGroupIndex = 2;
        return s;
    }
    void Start(CSession* s) {
        OnLT([&] {
            auto* task = new COffileFileUploadTask(m_mgr.get(), s, m_op.get());
            // Holds a reference until the fixture is torn down, so a task that has ended is not
            // destroyed in the middle of a test.
            m_tasks.emplace_back(task, false);
            EXPECT_TRUE(m_mgr->PushTask(task));
            m_mgr->KickNextTask();
        });
        m_clock->Advance(50);
    }
    // `index` counts the messages sent since the fixture was set up, not those of one session.
    void Reply(size_t index, const MsgSCBody& reply) {
        OnLT([&] { m_op->DoPbMsgReply(m_app.sent.at(index).cookie, reply); });
    }
    // The kind is a parameter so that a test can also build an answer that does not match the
    // forward request.
    static MsgSCBody ForwardAnswer(uint32_t kind, int32_t code, std::string index) {
        MsgSCBody r;
        r.uMsgType = kMsgTypeFileServer;
        r.replyKind = kind;
        r.forwardRsp = {.nRetCode = code, .strFileIndex = std::move(index), .strError = "err"};
        return r;
    }

    vx::LogCapture m_log;
    vx::ScopedManualClock m_clock;
    CVXTaskIO m_lt{"LTMainThread", 10, 1};
    RecordingApp m_app;
    RecordingListener m_listener;
    CRefPtr<CLiteOperateCallback> m_op;
    CRefPtr<CTaskMgr> m_mgr;
    std::vector<CRefPtr<CTask>> m_tasks;
    uint64_t m_uLastSession = 0x2000;
};

// The forward carries the session's file; its answer's index is what the notify announces.
TEST_F(OfflineFileUploadTaskTest, ForwardsThenAnnouncesTheForwardedCopy) {
    CRefPtr<CSession> s = NewSession(1, "offline-key");
    Start(s.get());
    ASSERT_EQ(m_app.sent.size(), 1u);
    // Refers into the vector, which may move its elements when the notify is added, so the forward
    // is checked completely before Reply(0) is called.
    const MsgCSBody& forward = m_app.sent[0].body;
    EXPECT_EQ(forward.uMsgType, kMsgTypeFileServer);
    EXPECT_EQ(forward.requestKind, kKindForward);
    EXPECT_EQ(forward.dwRequestWord, 3u);
    EXPECT_EQ(forward.forward, (ForwardReq{.uField1 = 0,
                                           .uReceiverId = 2002,
                                           .dwField3 = 38,
                                           .uSenderId = 1001,
                                           .uFileSize = 4321,
                                           .strFileName = "report:v2.pdf",
                                           .strLocalPath = "/data/report:v2.pdf",
                                           .bufFileKey = vx::stream(std::string_view("offline-key"))}));
    Reply(0, ForwardAnswer(kKindForwardRsp, 0, "forwarded-index"));
    ASSERT_EQ(m_app.sent.size(), 2u);
    const MsgCSBody& notify = m_app.sent[1].body;
    EXPECT_EQ(notify.uMsgType, kMsgTypeNotify);
    EXPECT_EQ(notify.uMsgSubCmd, kSubCmdFtnNotify);
    EXPECT_EQ(notify.header, s->header);
    ASSERT_EQ(notify.vecFtnNotify.size(), 1u);
    const FtnNotifyItem& item = notify.vecFtnNotify[0];
    // Shows that the index went from the answer through m_strFileIndex into the notify, since the
    // session itself was given none.
    EXPECT_EQ(item.strFileIndex, "forwarded-index");
    EXPECT_EQ(item.strFileName, "report_v2.pdf");
    EXPECT_EQ(item.buf10MMD5, s->bufSrcMD5);
    EXPECT_EQ(item.bufSHA1, s->bufSrcMD5);
    EXPECT_EQ(item.uFileSize, 4321u);
    EXPECT_EQ(item.dwGroupID, 7u);
    EXPECT_EQ(item.dwGroupIndex, 2u);
    // Run logs the length of the key, not its content.
    EXPECT_FALSE(m_log.Contains("offline-key"));
    // The reply word is left at its default; the task succeeds only on 0.
    MsgSCBody ack;
    ack.uMsgType = kMsgTypeNotify;
    Reply(1, ack);
    // The empty call gives work already posted to the engine's thread its turn before the results
    // are read.
    OnLT([] {});
    ASSERT_EQ(m_listener.ended.size(), 1u);
    EXPECT_EQ(m_listener.ended[0].first, TaskStatus_Suc_2);
    ASSERT_EQ(m_app.reports.size(), 1u);
    EXPECT_EQ(m_app.reports[0].bFileExist, 1);
    // The task's key 52 masked with 15.
    EXPECT_EQ(m_app.reports[0].uChannelType, 4);
}

// Walks the ways the chain can break, in the order the task meets them. `requests` tells how far
// it got: 0 when a check failed before sending, 1 when the forward failed, 2 when the notify did.
// For "forward refused" the answer's -9 passes through Complete to the listener, while "another
// reply command" carries code 0 but ends with -1, because its code is not read.
TEST_F(OfflineFileUploadTaskTest, StatusTable) {
    struct Case {
        const char* name;
        uint32_t fileFrom;
        const char* key;
        std::vector<MsgSCBody> answers;  // to the forward, then to the notify
        size_t requests;
        uint32_t status;
        int32_t failCode;
    };
    MsgSCBody timedOut;
    timedOut.bTimeout = 1;
    MsgSCBody refusedAck;
    refusedAck.uMsgType = kMsgTypeNotify;
    refusedAck.dwReplyWord = 5;
    // An empty index is enough to get to the notify, as OnSendForward decides by the return code
    // alone.
    const MsgSCBody forwarded = ForwardAnswer(kKindForwardRsp, 0, "");
    const Case cases[] = {
        {"no offline key", 1, "", {}, 0, 15, 0},
        {"file not from the server", 2, "k", {}, 0, 44, 0},
        {"forward timed out", 1, "k", {timedOut}, 1, 41, 0},
        {"forward refused", 1, "k", {ForwardAnswer(kKindForwardRsp, -9, "")}, 1, 44, -9},
        {"another reply command", 1, "k", {ForwardAnswer(kKindUploadSucc, 0, "")}, 1, 44, -1},
        {"notify timed out", 1, "k", {forwarded, timedOut}, 2, 36, 0},
        {"notify refused", 1, "k", {forwarded, refusedAck}, 2, 36, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and its recorders keep growing, so each case compares
        // against the counts from before it started.
        const size_t sentBefore = m_app.sent.size();
        const size_t endedBefore = m_listener.ended.size();
        CRefPtr<CSession> s = NewSession(c.fileFrom, c.key);
        Start(s.get());
        // The size is read anew for each answer, so the first goes to the forward and the second
        // to the notify that the first one set off.
        for (const MsgSCBody& answer : c.answers) Reply(m_app.sent.size() - 1, answer);
        OnLT([] {});
        EXPECT_EQ(m_app.sent.size() - sentBefore, c.requests);
        ASSERT_EQ(m_listener.ended.size(), endedBefore + 1);
        EXPECT_EQ(m_listener.ended.back().first, c.status);
        EXPECT_EQ(m_listener.ended.back().second, c.failCode);
    }
}

// The peer hears of a cancel by the application or for the account, not of any other.
TEST_F(OfflineFileUploadTaskTest, CancelTellsThePeerOnlyForTheApplicationOrTheAccount) {
    for (uint32_t status :
         {TaskStatus_Cancel_32, TaskStatus_CancelAccount_8, TaskStatus_Cancel_NFCComplete_31}) {
        SCOPED_TRACE(status);
        CRefPtr<CSession> s = NewSession(1, "k");
        Start(s.get());
        // Counted after Start, which has already sent the forward; the task is cancelled while it
        // waits for that answer.
        const size_t sentBefore = m_app.sent.size();
        // 52 is the offline task's key, so this yields the same id as CTask's constructor
        // computed.
        OnLT([&] { m_mgr->CancelTask(MakeQueueTaskId(s->uSessionID, 52), status); });
        const bool tells = status != TaskStatus_Cancel_NFCComplete_31;
        ASSERT_EQ(m_app.sent.size(), sentBefore + (tells ? 1 : 0));
        if (tells) {
            const MsgCSBody& control = m_app.sent.back().body;
            EXPECT_EQ(control.uMsgSubCmd, kSubCmdFileControl);
            ASSERT_EQ(control.vecFileControl.size(), 1u);
            EXPECT_EQ(control.vecFileControl[0].uSessionID, s->uSessionID);
            EXPECT_EQ(control.vecFileControl[0].dwOperator, 3u);
            EXPECT_EQ(control.header, s->header);  // a sending session's header goes out as it is
        }
    }
}

}  // namespace
