/*
 * Runs the transfer manager on a real task with a manual clock, but replaces the transfers with
 * stubs that a test ends by hand. Requests and peer messages go in through the fixture. The tasks
 * the manager orders land in one list, and what it tells the application and the peer lands in two
 * recorders, so a test compares those lists with what it expects. The fixture owns the lists and
 * recorders and lends out pointers to them, so the manager is released first. Manager calls and
 * session reads go through OnLT, because the manager checks which task it runs on. Two derived
 * fixtures start from a partly cancelled group and from real LAN downloads.
 */
#include "litetransfer/transfer_mgr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "litetransfer/tasks/nfc_download_task.h"
#include "litetransfer/testing/null_operator.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/testing/temp_dir.h"

namespace {

using LiteTransfer::FileControlItem;
using LiteTransfer::FtnNotifyItem;
using LiteTransfer::MsgCSBody;
using LiteTransfer::NfcNotifyItem;
using LiteTransfer::PeerHeader;
using LiteTransfer::SessionKey;

// Sessions are keyed by peer as well as id, so {2, kPeer} and {2, kThirdPeer} are different keys.
// That is what the third-peer test relies on.
constexpr uint64_t kMe = 10, kPeer = 20, kThirdPeer = 30;

// What the peer's messages carry as their header, and what this side addresses a peer with.
PeerHeader From(uint64_t peer) {
    return {.dwSrcInstId = 2, .dwDstInstId = 1, .u64DstId = kMe, .u64SrcId = peer};
}
// Swapping makes kMe the source and the peer the destination. Requests to send carry this header,
// and controls the manager sends to the peer are compared with it.
PeerHeader To(uint64_t peer) { return From(peer).Swapped(); }

// A task that does nothing until the test ends it; Cancel ends it at once, as every task must.
class StubTask : public CTask {
public:
    using CTask::CTask;
    void Run() override { ++runs; }
    // The status is noted before End and regardless of what End does. A nonzero cancelStatus
    // therefore shows that a cancel reached this stub, even one that had already completed.
    void Cancel(uint32_t status) override {
        cancelStatus = status;
        End(status);
    }
    // A stub that is already completed, or has no owner, reports nothing, so ending it again gives
    // no second completion.
    void End(uint32_t status) {
        if (!IsCompleted() && Owner()) Owner()->OnTaskComplete(this, status, true);
    }
    int runs = 0;
    uint32_t cancelStatus = 0;
};

// One entry per CreateTask call, in call order. The reference keeps the stub readable after the
// manager has let go of it. It is empty for a real LAN download.
struct Order {
    uint64_t sessionId;
    uint8_t key;
    bool connected;
    uint32_t ip;
    std::string fileIndex;
    CRefPtr<StubTask> task;
};

// Stubs every task, or, with `realLanDownloads`, all but the LAN downloads, which are the real ones.
class RecordingFactory : public ITransferTaskFactory {
public:
    explicit RecordingFactory(std::vector<Order>* orders, bool realLanDownloads = false)
        : m_orders(orders), m_bRealLanDownloads(realLanDownloads) {}
    CRefPtr<CTask> CreateTask(CTaskMgr* mgr, CSession* session, CLiteOperateCallback* op,
                              const TaskOrder& order) override {
        // The real task is recorded without a stub, so KeysOf sees it while TaskOf gives null for
        // it. Such a download can be moved only by the clock or by messages, never through End.
        if (m_bRealLanDownloads && order.key == (kKeySource | kKeyNFC)) {
            m_orders->push_back({session->uSessionID, order.key, false, order.endpoint.dwIP, {}, {}});
            return m_real->CreateTask(mgr, session, op, order);
        }
        CRefPtr<StubTask> task(new StubTask(mgr, session, order.key, op), false);
        m_orders->push_back({session->uSessionID, order.key, order.bConnected, order.endpoint.dwIP,
                             order.strFileIndex, task});
        // The manager gets a reference of its own besides the one in the order list, so releasing
        // the task there does not destroy the stub a test still wants to inspect.
        return CRefPtr<CTask>(task.get());
    }

private:
    // Borrowed from the fixture, which declares its list ahead of the manager and therefore
    // destroys it later.
    std::vector<Order>* m_orders;
    bool m_bRealLanDownloads;
    std::unique_ptr<ITransferTaskFactory> m_real = CreateTransferTaskFactory();
};

// The operator the manager talks through: messages it sends, thumbnails it asks for, controls it
// passes on.
class RecordingOperator : public LiteTransfer::testing::NullOperatorCallback {
public:
    // Nothing is answered here. The cookie is kept so that a test can reply later, in the order
    // and with the path it chooses, which leaves the manager waiting in between.
    void OnGetThumbFilePath(uint32_t cookie, const LiteTransfer::Session* s) override {
        thumbAsks.emplace_back(cookie, s->uSessionID);
    }
    void SendPbMsg(uint32_t, const MsgCSBody* body) override { sent.push_back(*body); }
    void OnFileControl(uint32_t group, uint64_t session, uint32_t op) override {
        controls.push_back({group, session, op});
    }

    std::vector<std::pair<uint32_t, uint64_t>> thumbAsks;  // cookie, session id
    std::vector<MsgCSBody> sent;
    struct Control {
        uint32_t group;
        uint64_t session;
        uint32_t op;
        bool operator==(const Control&) const = default;
    };
    std::vector<Control> controls;
};

// Status defaults to 0, so events that carry none, such as "new" or "start", can be written with
// two values and still compare equal.
struct Event {
    std::string what;
    uint64_t id;  // group or session id
    uint32_t status = 0;
    bool operator==(const Event&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Event& e) {
        return os << e.what << " " << e.id << " " << e.status;
    }
};

// Group and session callbacks go into a single list, so a test can check their order relative to
// each other, for example that a group starts between its first file's "new" and "start".
class RecordingListener : public LiteTransfer::IListenerCallback {
public:
    void OnGroupStart(uint32_t g) override { events.push_back({"groupstart", g}); }
    void OnGroupComplete(uint32_t g, uint32_t status) override {
        events.push_back({"groupcomplete", g, status});
    }
    void OnSessionNew(LiteTransfer::Session s, LiteTransfer::LanEndpoint, vx::strutf8) override {
        events.push_back({"new", s.uSessionID});
    }
    void OnSessionStart(uint64_t id) override { events.push_back({"start", id}); }
    // Progress is left out of the list, because tests that compare the whole list would otherwise
    // depend on how often it is reported.
    void OnSessionProgress(uint64_t, uint64_t, uint64_t) override {}
    void OnSessionComplete(uint64_t id, uint32_t status, uint32_t) override {
        events.push_back({"complete", id, status});
    }
    void OnSessionThumbUpdate(uint64_t id, uint32_t status, uint32_t, vx::strutf8) override {
        events.push_back({"thumb", id, status});
    }
    std::vector<Event> events;

    size_t Count(const std::string& what) const {
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.what == what; });
    }
};

class TransferMgrTest : public ::testing::Test {
protected:
    // The task has to run before OnLT can be used, and both relays have to exist before the
    // manager that is built on them. realLanDownloads is read here, so a derived fixture must set
    // it before calling this.
    void SetUp() override {
        task.Start();
        OnLT([this] {
            op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&app, &task));
            op->SetDefaultPath(dir.Path() + "/");
            op->SetThumbPath(dir.Path() + "/thumbs/");
            listenerRelay = CRefPtr<CLiteListenerCallback>(new CLiteListenerCallback(&listener));
            mgr = CRefPtr<CTransferMgr>(
                new CTransferMgr(&task, op.get(), listenerRelay.get(),
                                 std::make_unique<RecordingFactory>(&orders, realLanDownloads)));
        });
    }
    // Order matters: the tasks are cancelled while the manager still exists, then the manager is
    // released, and only then the list that its factory writes to is cleared. The task stops last,
    // because these steps run on it.
    void TearDown() override {
        OnLT([this] {
            mgr->TaskMgr()->CancelAll(TaskStatus_Cancel_32);
            mgr = {};
            orders.clear();
        });
        task.Stop();
    }

    // Callers capture locals by reference and read them on the next line, so this must not return
    // before fn has run.
    void OnLT(const std::function<void()>& fn) { vx::testing::RunOnTask(task, fn); }

    // The path need not exist, because the tasks that would open it are stubs. No group id is set,
    // so a nonzero one seen later was given by the manager. The header points at kPeer, hence the
    // key {id, kPeer}.
    static CRefPtr<CSession> Request(uint64_t id, uint32_t fileType = 1, uint32_t channel = 0) {
        CRefPtr<CSession> s(new CSession);
        s->uSessionID = id;
        s->header = To(kPeer);
        s->dwFileType = fileType;
        s->ChannelType = channel;
        s->strSrcPath = "/nowhere/file" + std::to_string(id) + ".jpg";
        s->uSrcSize = 100;
        return s;
    }
    void Send(const SessionRefs& sessions, uint8_t retry = 0, uint8_t groupFlag = 0) {
        OnLT([&] { mgr->SendGroup(sessions, retry, groupFlag); });
    }
    void Receive(const MsgCSBody& body) {
        OnLT([&] { mgr->PbMsgRecive(body); });
    }
    // Type and subtype are those of a notify, and the sub command picks the handler. The caller
    // fills the item list that belongs to that sub command.
    static MsgCSBody Body(uint32_t subCmd, uint64_t from = kPeer) {
        MsgCSBody body;
        body.uMsgType = LiteTransfer::kMsgTypeNotify;
        body.uMsgSubType = LiteTransfer::kMsgSubTypeNotify;
        body.uMsgSubCmd = subCmd;
        body.header = From(from);
        return body;
    }
    // Defaults describe a first send outside a group. A test sets dwFirstSend to 0 to play a
    // sender that sends again, and gives another batch to tell the new round from the old one.
    static FtnNotifyItem Ftn(uint64_t id, uint32_t group = 0, uint32_t size = 0, uint32_t index = 0,
                             uint32_t batch = 500) {
        return {.uSessionID = id,
                .strFileName = "f" + std::to_string(id) + ".jpg",
                .strFileIndex = "idx" + std::to_string(id),
                .buf10MMD5 = vx::stream{1, 2, 3},
                .uFileSize = 10,
                .dwFileType = 1,
                .dwGroupID = group,
                .dwGroupSize = size,
                .dwGroupIndex = index,
                .uBatchID = batch,
                .dwFirstSend = 1};
    }
    static MsgCSBody FtnBody(std::vector<FtnNotifyItem> items, uint64_t from = kPeer) {
        MsgCSBody body = Body(LiteTransfer::kSubCmdFtnNotify, from);
        body.vecFtnNotify = std::move(items);
        return body;
    }
    static MsgCSBody Control(uint32_t op, uint64_t session, uint32_t group, uint32_t batch = 0,
                             uint64_t from = kPeer) {
        MsgCSBody body = Body(LiteTransfer::kSubCmdFileControl, from);
        body.vecFileControl.push_back(
            {.uSessionID = session, .dwOperator = op, .dwGroupID = group, .uBatchID = batch});
        return body;
    }

    // Repeats are kept, in order of creation. A file queued, cancelled and queued again reads {18,
    // 18}, and a file that was refused or ignored reads as empty.
    std::vector<uint8_t> KeysOf(uint64_t sessionId) const {
        std::vector<uint8_t> keys;
        for (const Order& o : orders)
            if (o.sessionId == sessionId) keys.push_back(o.key);
        return keys;
    }
    // Searches from the newest order back, so after a resend it gives the new stub and not the
    // cancelled one with the same key. Null means that no such order was made or that the task is
    // a real one.
    StubTask* TaskOf(uint64_t sessionId, uint8_t key) const {
        for (auto it = orders.rbegin(); it != orders.rend(); ++it)
            if (it->sessionId == sessionId && it->key == key) return it->task.get();
        return nullptr;
    }
    // The order must exist and hold a stub, since the result of TaskOf is used unchecked.
    void End(uint64_t sessionId, uint8_t key, uint32_t status) {
        OnLT([&] { TaskOf(sessionId, key)->End(status); });
    }
    // Copies the record on the manager's task, so the caller can read it freely afterwards. An
    // unknown session gives a default record, so a status of 0 or an empty path does not by itself
    // prove that the session is registered.
    LiteTransfer::Session Peek(const SessionKey& key) {
        LiteTransfer::Session copy;
        OnLT([&] {
            if (CSession* s = mgr->FindSession(key)) copy = s->Record();
        });
        return copy;
    }
    // Unlike Peek, this needs a registered session, because the pointer is not tested.
    uint32_t BatchOf(const SessionKey& key) {
        uint32_t batch = 0;
        OnLT([&] { batch = mgr->FindSession(key)->uBatchID; });
        return batch;
    }
    // Judges a message by its first control item only, and at(0) throws on a file control without
    // items. The result counts messages, not files.
    std::vector<MsgCSBody> ControlsSent(uint32_t op) const {
        std::vector<MsgCSBody> out;
        for (const MsgCSBody& b : app.sent)
            if (b.uMsgSubCmd == LiteTransfer::kSubCmdFileControl && b.vecFileControl.at(0).dwOperator == op)
                out.push_back(b);
        return out;
    }

    vx::ScopedManualClock clock;  // before the task starts
    vx::testing::ScopedTempDir dir;
    bool realLanDownloads = false;  // set before SetUp
    // The manager checks that it is called on the task of this name, so the name cannot be changed
    // freely.
    CVXTaskIO task{"LTMainThread", 10, 1};
    RecordingOperator app;
    RecordingListener listener;
    std::vector<Order> orders;
    CRefPtr<CLiteOperateCallback> op;
    CRefPtr<CLiteListenerCallback> listenerRelay;
    CRefPtr<CTransferMgr> mgr;
};

// ---- Sending ----

TEST_F(TransferMgrTest, ARequestOfSeveralFilesBecomesOneGroupAndEachFileQueuesByItsChannel) {
    struct Case {
        uint32_t channel;
        std::vector<uint8_t> keys;
        bool connected;
    };
    // Channels 0 and 3 try both ways, 1 only key 49 with the connected flag set, and 2 only key
    // 50. Only one channel may set the flag, which is why the last order of each round is checked
    // for it.
    const Case cases[] = {{0, {49, 50}, false}, {1, {49}, true}, {2, {50}, false}, {3, {49, 50}, false}};
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const SessionRefs files = {Request(++id, 1, c.channel), Request(++id, 1, c.channel),
                                   Request(++id, 1, c.channel)};
        Send(files);
        // Each round takes three new ids. In the first, id has reached 103 here, so id - 2 is file
        // 101, the one that must get index 0.
        const uint32_t group = Peek({id - 2, kPeer}).dwGroupID;
        EXPECT_NE(group, 0u);
        for (uint32_t i = 0; i < 3; ++i) {
            const LiteTransfer::Session s = Peek({id - 2 + i, kPeer});
            EXPECT_EQ(s.dwGroupID, group);
            EXPECT_EQ(s.dwGroupIndex, i);
            EXPECT_EQ(s.dwGroupSize, 3u);
            EXPECT_EQ(KeysOf(id - 2 + i), c.keys);
        }
        EXPECT_EQ(orders.back().connected, c.connected && c.keys.back() == 49);
    }
    // One file, or a file type that is not sent as a group, joins no group.
    Send({Request(++id)});
    EXPECT_EQ(Peek({id, kPeer}).dwGroupID, 0u);
    // Two files at once would make a group if the type allowed it. Their keys are still 49 and 50,
    // so only the grouping depends on the type, not the queueing.
    Send({Request(++id, 2), Request(++id, 2)});
    EXPECT_EQ(Peek({id, kPeer}).dwGroupID, 0u);
    EXPECT_EQ(KeysOf(id), (std::vector<uint8_t>{49, 50}));
}

TEST_F(TransferMgrTest, MemoryAndOfflineFilesAndAlreadySentOnes) {
    CRefPtr<CSession> memory = Request(1, LiteTransfer::kFileTypeMemory);
    // Without a path the manager falls back to the session id as text, here "1". The size of 100
    // set by Request is replaced by the 5 bytes in the buffer.
    memory->strSrcPath.clear();
    memory->bufMemory = vx::stream{1, 2, 3, 4, 5};
    CRefPtr<CSession> offline = Request(2, 2);
    offline->emFileFrom = 1;
    CRefPtr<CSession> sent = Request(3);
    // A session already marked as succeeded is neither queued nor announced, so id 3 is absent
    // from the events compared at the end.
    sent->emTaskStatus = TaskStatus_Suc_2;
    Send({memory});
    Send({offline});
    Send({sent});

    const LiteTransfer::Session m = Peek({1, kPeer});
    EXPECT_EQ(m.strSrcPath, "1");
    EXPECT_EQ(m.uSrcSize, 5u);
    EXPECT_EQ(KeysOf(2), (std::vector<uint8_t>{52}));
    // The clock has not moved since the sends, so this one request cannot come from a delayed
    // thumbnail step.
    ASSERT_EQ(app.thumbAsks.size(), 1u);  // an offline file without thumbnail asks at once
    EXPECT_EQ(app.thumbAsks[0].second, 2u);
    EXPECT_TRUE(KeysOf(3).empty());
    EXPECT_EQ(listener.events, (std::vector<Event>{{"new", 1}, {"start", 1}, {"new", 2}, {"start", 2}}));
}

TEST_F(TransferMgrTest, ThumbnailStepsFollow200MsApartAndOnlyPicturesGetThem) {
    SessionRefs files;
    for (uint64_t id = 1; id <= 10; ++id) {
        files.push_back(Request(id));
        files.back()->strThumbPath = dir.Path() + "/t" + std::to_string(id) + ".jpg";
    }
    files.push_back(Request(11, 2));
    files.back()->strThumbPath = dir.Path() + "/t11.jpg";
    Send(files);
    uint32_t pending = 0;
    OnLT([&] { pending = mgr->PendingThumbSteps(); });
    // The file of type 2 has a step pending as well. It takes its turn at 2200 ms and adds no
    // tasks, so it shows up in the count but not in the keys.
    EXPECT_EQ(pending, 11u);
    // File n gets its step at n times 200 ms. File 3, for instance, still has only its two source
    // tasks at 599 ms and gains 33 and 34 at 600 ms.
    for (uint64_t id = 1; id <= 10; ++id) {
        clock->Advance(199);
        EXPECT_EQ(KeysOf(id), (std::vector<uint8_t>{49, 50})) << id;
        clock->Advance(1);
        EXPECT_EQ(KeysOf(id), (std::vector<uint8_t>{49, 50, 33, 34})) << id;
    }
    clock->Advance(200);
    EXPECT_EQ(KeysOf(11), (std::vector<uint8_t>{49, 50}));
    OnLT([&] { pending = mgr->PendingThumbSteps(); });
    EXPECT_EQ(pending, 0u);

    // A later batch starts at 200 ms again; without a thumbnail path the application is asked, and
    // an empty answer adds nothing.
    Send({Request(20), Request(21)});
    // The earlier steps have all run, so the delays count from zero again: file 20 is asked for
    // after 200 ms and file 21 after 400 ms. Had the count not gone back, both would come far
    // later.
    clock->Advance(200);
    ASSERT_EQ(app.thumbAsks.size(), 1u);
    clock->Advance(200);
    ASSERT_EQ(app.thumbAsks.size(), 2u);
    OnLT([&] {
        // The cookie ties a reply to the session that asked. Both replies come after both
        // requests, so a manager that remembered only the latest one would fail here.
        op->DoGetThumbFilePathReply(app.thumbAsks[0].first, dir.Path() + "/t20.jpg");
        op->DoGetThumbFilePathReply(app.thumbAsks[1].first, "");
    });
    EXPECT_EQ(KeysOf(20), (std::vector<uint8_t>{49, 50, 33, 34}));
    EXPECT_EQ(KeysOf(21), (std::vector<uint8_t>{49, 50}));
}

// ---- Groups ----

TEST_F(TransferMgrTest, AGroupWhoseFilesAllCompleteEndsOnceWithSuccess) {
    Send({Request(1), Request(2)});
    const uint32_t group = Peek({1, kPeer}).dwGroupID;
    // One successful task is enough to finish a file, whichever of its two it is: file 1 ends
    // through key 49 and file 2 through key 50.
    End(1, 49, TaskStatus_Suc_2);
    End(2, 50, TaskStatus_Suc_2);
    EXPECT_EQ(listener.Count("groupstart"), 1u);
    EXPECT_EQ(listener.events.back(), (Event{"groupcomplete", group, 2}));
    EXPECT_EQ(listener.Count("groupcomplete"), 1u);
    // Passes the full waiting time for an incomplete group, to show that a group already complete
    // is not completed again by its timer.
    clock->Advance(90000);
    EXPECT_EQ(listener.Count("groupcomplete"), 1u);
}

TEST_F(TransferMgrTest, AGroupWhoseLastFileNeverArrivesEndsAfter90sWithStatus1) {
    // The group claims three files but only indexes 0 and 1 are announced, so the group cannot be
    // complete when both have ended.
    Receive(FtnBody({Ftn(1, 7, 3, 0), Ftn(2, 7, 3, 1)}));
    EXPECT_EQ(KeysOf(1), (std::vector<uint8_t>{18}));
    End(1, 18, TaskStatus_Suc_2);
    clock->Advance(1000);
    // The wait is counted from the latest end, not the first. File 1 ends at 0 ms and file 2 at
    // 1000 ms, so the group must still be open at 90999 ms and complete at 91000 ms.
    End(2, 18, TaskStatus_Suc_2);
    clock->Advance(89999);
    EXPECT_EQ(listener.Count("groupcomplete"), 0u);
    clock->Advance(1);
    EXPECT_EQ(listener.events.back(), (Event{"groupcomplete", 7, 1}));
}

TEST_F(TransferMgrTest, CancellingAStartedGroupReachesEveryMemberAndTellsThePeerOnceUnlessItCameFromThePeer) {
    struct Case {
        uint32_t status;
        size_t files;
        size_t controlsToPeer;
    };
    // A local cancel of two files sends one control for the whole group. Status 11 is a cancel
    // that came from the peer, so nothing is sent back. With a single arrived file no group
    // control is sent either.
    for (const Case& c : {Case{32, 2, 1}, Case{11, 2, 0}, Case{32, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.status << "/" << c.files);
        app.sent.clear();
        listener.events.clear();
        std::vector<FtnNotifyItem> items;
        // Gives each row its own group and ids, since all rows share one manager: groups 74, 53
        // and 73, with files 740, 741, 530, 531 and 730.
        const uint32_t group = 40 + c.status + c.files;
        for (size_t i = 0; i < c.files; ++i) items.push_back(Ftn(group * 10 + i, group, 3, i));
        Receive(FtnBody(items));
        OnLT([&] { mgr->CancelGroup(group, 0, c.status, 0); });
        for (size_t i = 0; i < c.files; ++i) {
            EXPECT_EQ(TaskOf(group * 10 + i, 18)->cancelStatus, c.status);
            EXPECT_EQ(Peek({group * 10 + i, kPeer}).emTaskStatus, c.status);
        }
        // The group completes with its own status 3, whatever status its files were cancelled
        // with, and although one or two of the three announced files never arrived.
        EXPECT_EQ(listener.events.back(), (Event{"groupcomplete", group, 3}));
        const std::vector<MsgCSBody> sent = ControlsSent(3);
        ASSERT_EQ(sent.size(), c.controlsToPeer);
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].header, To(kPeer));
            EXPECT_EQ(sent[0].vecFileControl[0].uSessionID, LiteTransfer::kGroupSessionId);
            EXPECT_EQ(sent[0].vecFileControl[0].dwGroupID, group);
        }
    }
}

TEST_F(TransferMgrTest, ANotifyOfACancelledBatchIsCancelledOrDroppedAndANewerResentBatchReopensTheGroup) {
    // Without discard, a late notify of the cancelled batch is registered and marked as cancelled
    // at once. With discard it is dropped. Neither way queues a download.
    for (uint8_t discard : {0, 1}) {
        SCOPED_TRACE(int(discard));
        const uint32_t group = 7 + discard;
        const uint64_t first = group * 10, late = first + 1;
        Receive(FtnBody({Ftn(first, group, 2, 0, 500)}));
        OnLT([&] { mgr->CancelGroup(group, 0, TaskStatus_Cancel_32, discard); });
        Receive(FtnBody({Ftn(late, group, 2, 1, 500)}));
        EXPECT_TRUE(KeysOf(late).empty());
        EXPECT_EQ(Peek({late, kPeer}).emTaskStatus, discard ? 0u : uint32_t(TaskStatus_Cancel_32));

        // The sender sends the group again (field 22 = 0): the group runs again and the cancelled
        // files are asked for once more.
        FtnNotifyItem again = Ftn(late, group, 2, 1, 600);
        again.dwFirstSend = 0;
        Receive(FtnBody({again}));
        // The new batch names only the late file, so the second download of the first one comes
        // from the group being reopened and not from a notify of its own.
        EXPECT_EQ(KeysOf(first), (std::vector<uint8_t>{18, 18}));
        // A dropped notify left its session untouched; a cancelled one is received again with the rest.
        EXPECT_EQ(KeysOf(late), (discard ? std::vector<uint8_t>{18} : std::vector<uint8_t>{18, 18}));
        std::vector<uint64_t> askedAgain;
        // Each cancelled file is asked for with operator 5. With discard the late file was never
        // recorded as cancelled, so only the first one is asked for.
        for (const MsgCSBody& b : ControlsSent(5)) askedAgain.push_back(b.vecFileControl[0].uSessionID);
        EXPECT_EQ(askedAgain, (discard ? std::vector<uint64_t>{first} : std::vector<uint64_t>{first, late}));
        EXPECT_EQ(listener.events.back(), (Event{"start", late}));
        app.sent.clear();
    }
}

TEST_F(TransferMgrTest, ResendingACancelledSentGroupReachesEveryCancelledMember) {
    Send({Request(1), Request(2), Request(3)});
    const uint32_t group = Peek({1, kPeer}).dwGroupID;
    const uint32_t firstBatch = BatchOf({1, kPeer});
    // File 1 is over before the cancel, which leaves 2 and 3 as the cancelled members that the
    // resend must find.
    End(1, 49, TaskStatus_Suc_2);
    OnLT([&] { mgr->CancelGroup(group, 0, TaskStatus_Cancel_32, 0); });
    EXPECT_EQ(TaskOf(2, 50)->cancelStatus, uint32_t(TaskStatus_Cancel_32));
    ASSERT_EQ(ControlsSent(3).size(), 1u);

    clock->Advance(5000);
    Receive(Control(8, LiteTransfer::kGroupSessionId, group));
    EXPECT_EQ(KeysOf(1), (std::vector<uint8_t>{49, 50}));  // it had succeeded
    for (uint64_t id : {2, 3}) {
        EXPECT_EQ(KeysOf(id), (std::vector<uint8_t>{49, 50, 49, 50})) << id;
        EXPECT_EQ(Peek({id, kPeer}).emTaskStatus, 0u);
        // The batch has to grow, because a receiver cancels or drops notifies of a batch it has
        // already cancelled.
        EXPECT_GT(BatchOf({id, kPeer}), firstBatch);
    }

    // The application's own resend of the group asks the peer to take the whole group again.
    SessionRefs resend = {Request(2), Request(3)};
    // The requests are new objects, so they must carry the group id themselves for the manager to
    // tie them to the existing group.
    for (auto& r : resend) r->dwGroupID = group;
    Send(resend, 1, 1);
    const std::vector<MsgCSBody> again = ControlsSent(8);
    // Two files are resent, yet the peer gets a single control, because operator 8 speaks for the
    // group and not for one file.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].vecFileControl[0].dwGroupID, group);
}

// ---- Receiving ----

TEST_F(TransferMgrTest, FileServerNotifiesOfOneGroupBecomeStartedDownloadsOfOneGroup) {
    Receive(FtnBody({Ftn(1, 9, 3, 0), Ftn(2, 9, 3, 1), Ftn(3, 9, 3, 2)}));
    for (uint64_t id : {1, 2, 3}) {
        EXPECT_EQ(KeysOf(id), (std::vector<uint8_t>{18})) << id;
        EXPECT_EQ(TaskOf(id, 18)->Session()->m_strFileIndex, "idx" + std::to_string(id));
        const LiteTransfer::Session s = Peek({id, kPeer});
        EXPECT_EQ(s.bSend, 0);
        EXPECT_EQ(s.dwGroupID, 9u);
        EXPECT_EQ(s.strSrcPath, dir.Path() + "/f" + std::to_string(id) + ".jpg");
    }
    // The group starts with its first file and does not wait for the other two, and the later
    // files do not start it again.
    EXPECT_EQ(listener.events, (std::vector<Event>{{"new", 1},
                                                   {"groupstart", 9},
                                                   {"start", 1},
                                                   {"new", 2},
                                                   {"start", 2},
                                                   {"new", 3},
                                                   {"start", 3}}));
    bool oneGroup = false;
    OnLT([&] { oneGroup = mgr->FindGroup({9, kPeer})->Sessions().size() == 3; });
    EXPECT_TRUE(oneGroup);

    // A sub command without a handler, or a body of another type, does nothing.
    const size_t before = orders.size();
    Receive(Body(11));
    MsgCSBody other = FtnBody({Ftn(50)});
    // The body still holds a valid item, so the message type alone must keep it from being queued.
    other.uMsgType = LiteTransfer::kMsgTypeFileServer;
    Receive(other);
    EXPECT_EQ(orders.size(), before);
}

TEST_F(TransferMgrTest, LanNotifiesQueueADownloadOnlyWithACompleteEndpoint) {
    NfcNotifyItem item{.uSessionID = 1,
                       .strFileName = "a.bin",
                       .dwIP = 0x0100007F,
                       .dwPort = 8080,
                       .bufNotify = vx::stream{1},
                       .bufTokenKey = vx::stream{2},
                       .dwFileType = 2};
    MsgCSBody body = Body(LiteTransfer::kSubCmdNfcNotify);
    body.vecNfcNotify.push_back(item);
    // The second item copies the first except for its id and address, so the zero address by
    // itself is what keeps it from being queued.
    item.uSessionID = 2;
    item.dwIP = 0;
    body.vecNfcNotify.push_back(item);
    Receive(body);
    EXPECT_EQ(KeysOf(1), (std::vector<uint8_t>{17}));
    EXPECT_EQ(orders.at(0).ip, 0x0100007Fu);
    EXPECT_TRUE(KeysOf(2).empty());
    EXPECT_TRUE(listener.events.empty());  // a LAN download announces itself when it starts
}

TEST_F(TransferMgrTest, GroupInfoOfANotifyIsNormalised) {
    struct Case {
        uint32_t id, size, index;
        uint32_t wantId, wantSize, wantIndex;
    };
    // An id of 0 or a size below 2 means no group, and then all three values are cleared. An index
    // must be below the size: with size 3, index 5 becomes 0, while 2 is the last valid one and
    // stays.
    const Case cases[] = {
        {7, 1, 0, 0, 0, 0}, {7, 0, 0, 0, 0, 0}, {0, 3, 1, 0, 0, 0}, {7, 3, 5, 7, 3, 0}, {7, 3, 2, 7, 3, 2}};
    uint64_t id = 0;
    for (const Case& c : cases) {
        Receive(FtnBody({Ftn(++id, c.id, c.size, c.index)}));
        const LiteTransfer::Session s = Peek({id, kPeer});
        EXPECT_EQ(std::tie(s.dwGroupID, s.dwGroupSize, s.dwGroupIndex),
                  std::tie(c.wantId, c.wantSize, c.wantIndex))
            << id;
    }
}

TEST_F(TransferMgrTest, AReceivedNameThatIsTakenGetsTheNextNumber) {
    const std::string folder = dir.Path() + "/";
    auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(folder + name, std::ios::binary) << content;
    };
    // Takes the digest with the same helper the sources offer for files, so a notify can be given
    // a digest that truly matches the file on disk.
    auto md5Of = [&](const std::string& name) {
        uint64_t size = 0;
        vx::stream md5;
        EXPECT_TRUE(LiteTransfer::GetFileSizeAndMD5(folder + name, size, md5));
        return md5;
    };
    write("a.jpg", "other content");
    // Ten bytes, to agree with the size of 10 in the row that expects the file to be reused. The
    // next row differs only in its size of 11 and must get a new name.
    write("same.jpg", "0123456789");
    write("b(1).txt", "x");
    write("b.txt", "y");
    write("README", "z");

    struct Case {
        std::string name;
        vx::stream md5;
        uint64_t size;
        std::string want;
    };
    // The number goes before the extension, or at the end when there is none, as with README. It
    // counts up past taken names: b.txt and b(1).txt both exist, so the third try, b(2).txt, is
    // used.
    const Case cases[] = {
        {"a.jpg", {9, 9}, 10, "a(1).jpg"},
        {"same.jpg", md5Of("same.jpg"), 10, "same.jpg"},     // the file is already there
        {"same.jpg", md5Of("same.jpg"), 11, "same(1).jpg"},  // same digest, other size
        {"b.txt", {9}, 10, "b(2).txt"},
        {"README", {9}, 10, "README(1)"},
        {"new.jpg", {9}, 10, "new.jpg"},
    };
    uint64_t id = 0;
    for (const Case& c : cases) {
        FtnNotifyItem item = Ftn(++id);
        item.strFileName = c.name;
        item.buf10MMD5 = c.md5;
        item.uFileSize = c.size;
        Receive(FtnBody({item}));
        EXPECT_EQ(Peek({id, kPeer}).strSrcPath, folder + c.want) << c.name;
    }
    // A name a running download already claims counts as taken.
    FtnNotifyItem item = Ftn(++id);
    // Nothing was written for the earlier new.jpg, as its download is a stub. Only the path held
    // by that running session can make the name count as taken.
    item.strFileName = "new.jpg";
    Receive(FtnBody({item}));
    EXPECT_EQ(Peek({id, kPeer}).strSrcPath, folder + "new(1).jpg");

    // A name that cannot be made legal gives no path, so nothing is written outside the folder.
    item = Ftn(++id);
    item.strFileName = "..";
    Receive(FtnBody({item}));
    EXPECT_EQ(Peek({id, kPeer}).strSrcPath, "");
}

// ---- File control ----

// Two sent files of one group: A was cancelled, B runs with its source and thumbnail tasks.
class FileControlTest : public TransferMgrTest {
protected:
    // Advancing 400 ms lets the thumbnail steps of both files run, at 200 and 400 ms, so each file
    // has four tasks. Cancelling with group 0 and session kA then hits A alone. sentBefore is 8 at
    // this point, and later orders are counted from there.
    void SetUp() override {
        TransferMgrTest::SetUp();
        SessionRefs files = {Request(kA), Request(kB)};
        for (auto& f : files) f->strThumbPath = dir.Path() + "/thumb.jpg";
        Send(files);
        clock->Advance(400);
        group = Peek({kA, kPeer}).dwGroupID;
        OnLT([&] { mgr->CancelGroup(0, kA, TaskStatus_Cancel_32, 0); });
        sentBefore = orders.size();
    }
    // Looks at the newest task of each key. After B has been sent again, this describes the new
    // upload and not the one cancelled before.
    std::set<uint8_t> CancelledOfB() const {
        std::set<uint8_t> out;
        for (uint8_t key : {49, 50, 33, 34})
            if (TaskOf(kB, key)->cancelStatus) out.insert(key);
        return out;
    }
    size_t NewOrdersOf(uint64_t id) const {
        return std::count_if(orders.begin() + sentBefore, orders.end(),
                             [&](const Order& o) { return o.sessionId == id; });
    }

    static constexpr uint64_t kA = 1, kB = 2;
    uint32_t group = 0;
    size_t sentBefore = 0;
};

TEST_F(FileControlTest, EachOperator) {
    struct Case {
        uint32_t op;
        uint64_t session;  // 0: the whole group
        std::set<uint8_t> cancelledOfB;
        uint32_t statusOfB;
        size_t resentA;
        bool toApp;
    };
    const std::set<uint8_t> all = {49, 50, 33, 34}, thumbs = {33, 34};
    // Operators 2 to 4 cancel B as a remote cancel, 6 stops only its thumbnails, and 7 stops all
    // its tasks but leaves it as succeeded. Operators 5 and 8 queue A again with two tasks; 8
    // addresses the whole group, yet B, which was not cancelled, gets nothing new. Operator 9
    // changes nothing seen here, and 10 to 12 go to the application.
    const Case cases[] = {
        {2, kB, all, 11, 0, false}, {3, kB, all, 11, 0, false},   {4, kB, all, 11, 0, false},
        {5, kA, {}, 0, 2, false},   {6, kB, thumbs, 0, 0, false}, {7, kB, all, 2, 0, false},
        {8, 0, {}, 0, 2, false},    {9, kB, {}, 0, 0, false},     {10, kB, {}, 0, 0, true},
        {11, kB, {}, 0, 0, true},   {12, 0, {}, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Each operator needs a group in its starting state, since the row before may have
        // cancelled B or resent A. The first pass tears down what the framework set up, and the
        // framework tears down what the last pass built, so the calls stay paired.
        TearDown();
        app = {};
        listener.events.clear();
        SetUp();
        Receive(Control(c.op, c.session ? c.session : LiteTransfer::kGroupSessionId, group));
        EXPECT_EQ(CancelledOfB(), c.cancelledOfB);
        EXPECT_EQ(Peek({kB, kPeer}).emTaskStatus, c.statusOfB);
        EXPECT_EQ(NewOrdersOf(kA), c.resentA);
        if (c.toApp) {
            // For a control of the whole group the message carries kGroupSessionId, while the
            // application is expected to hear session 0.
            EXPECT_EQ(app.controls, (std::vector<RecordingOperator::Control>{{group, c.session, c.op}}));
        } else {
            EXPECT_TRUE(app.controls.empty());
        }
    }
}

TEST_F(FileControlTest, AGroupCancelOfABatchAlreadyCancelledIsIgnored) {
    const uint32_t batch = BatchOf({kB, kPeer});
    // Names the batch B was sent in. The manager has to remember it as cancelled in order to
    // recognise the repeat below.
    Receive(Control(3, LiteTransfer::kGroupSessionId, group, batch));
    EXPECT_EQ(TaskOf(kB, 50)->cancelStatus, uint32_t(TaskStatus_CancelRemote_11));
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), Event{"groupcomplete", group, 3}),
              1);
    EXPECT_TRUE(ControlsSent(3).empty());  // the peer is not told of its own cancel

    // B is sent again; a repeat of the same cancel leaves the new upload alone.
    Receive(Control(5, kB, group));
    Receive(Control(3, LiteTransfer::kGroupSessionId, group, batch));
    // TaskOf gives the stub made by the resend, so 0 means that the repeated cancel did not reach
    // the new upload.
    EXPECT_EQ(TaskOf(kB, 50)->cancelStatus, 0u);
    EXPECT_EQ(Peek({kB, kPeer}).emTaskStatus, 0u);
}

TEST_F(FileControlTest, AThirdPeerChangesNothing) {
    for (uint32_t opCode : {2u, 3u, 5u, 6u, 7u, 8u, 10u}) {
        SCOPED_TRACE(opCode);
        vx::LogCapture log;
        // Each operator is aimed at something it would act on if it came from the real peer: 8 at
        // the group, 5 at the cancelled A, the others at the running B. Otherwise having no effect
        // would prove nothing.
        Receive(Control(opCode, opCode == 8 ? LiteTransfer::kGroupSessionId : (opCode == 5 ? kA : kB), group,
                        0, kThirdPeer));
        EXPECT_TRUE(CancelledOfB().empty());
        EXPECT_EQ(orders.size(), sentBefore);
        EXPECT_TRUE(app.controls.empty());
        EXPECT_TRUE(log.Contains("controls another peer's"));
    }
    // Nor can it take over a session id by announcing a file under it.
    Receive(FtnBody({Ftn(kB)}, kThirdPeer));
    EXPECT_EQ(orders.size(), sentBefore);
    bool registered = true;
    OnLT([&] { registered = mgr->FindSession({kB, kThirdPeer}) != nullptr; });
    EXPECT_FALSE(registered);
    // A file taken over by a notify would be a received one with bSend 0, so 1 shows that the
    // original sending session is still in place.
    EXPECT_EQ(Peek({kB, kPeer}).bSend, 1);
}

TEST_F(TransferMgrTest, ReceivingAgainAsksThePeerAndQueuesTheDownloadsOfTheRequest) {
    Receive(FtnBody({Ftn(1, 9, 2, 0), Ftn(2, 9, 2, 1)}));
    OnLT([&] { mgr->CancelGroup(9, 0, TaskStatus_Cancel_32, 0); });
    app.sent.clear();

    CRefPtr<CSession> again(new CSession);
    // Copies only the public record into a new session, the way an application hands back what it
    // was told. Fields that belong to CSession itself keep their defaults.
    static_cast<LiteTransfer::Session&>(*again.get()) = Peek({2, kPeer});
    // File indexes match sessions by position, so "idx2" belongs to file 2. With no endpoints
    // given, only the file-server download can be queued.
    OnLT([&] { mgr->RecvGroup({again}, {}, {"idx2"}, 1); });
    ASSERT_EQ(ControlsSent(8).size(), 1u);
    EXPECT_EQ(ControlsSent(8)[0].header, To(kPeer));
    // Operator 8 goes out once for the group and operator 5 once for each requested file. File 1
    // was cancelled too but is not in the request, so it is not asked for.
    ASSERT_EQ(ControlsSent(5).size(), 1u);
    EXPECT_EQ(ControlsSent(5)[0].vecFileControl[0].uSessionID, 2u);
    EXPECT_EQ(KeysOf(2), (std::vector<uint8_t>{18, 18}));
    EXPECT_EQ(listener.events.back(), (Event{"start", 2}));
}

TEST_F(TransferMgrTest, CancelAllTellsThePeerOfEveryStartedGroupAndEndsEveryTask) {
    Send({Request(1), Request(2)});
    Receive(FtnBody({Ftn(3, 9, 2, 0), Ftn(4, 9, 2, 1)}));
    OnLT([&] { mgr->CancelAll(TaskStatus_CancelAccount_8); });
    // One control for the sent group and one for the received group, not one for each of the four
    // files.
    EXPECT_EQ(ControlsSent(3).size(), 2u);
    for (uint64_t id : {1, 2, 3, 4}) EXPECT_EQ(Peek({id, kPeer}).emTaskStatus, 8u) << id;
    EXPECT_EQ(listener.Count("groupcomplete"), 2u);
}

TEST_F(TransferMgrTest, ASessionIsAnnouncedOnceAndOneThatEndsUnstartedTellsNothing) {
    Receive(FtnBody({Ftn(1)}));
    OnLT([&] {
        CSession* s = mgr->FindSession({1, kPeer});
        // The session has already been announced by its notify, so this repeated call must add no
        // second "new" event.
        mgr->OnSessionNew(s, {}, {});
        CRefPtr<CSession> unstarted(new CSession);
        // This session was neither registered nor started, so the application has never heard of
        // id 99 and must not be told that it ended.
        unstarted->uSessionID = 99;
        mgr->OnSessionComplete(unstarted.get(), TaskStatus_Suc_2, 0);
    });
    EXPECT_EQ(listener.events, (std::vector<Event>{{"new", 1}, {"start", 1}}));
}

TEST_F(TransferMgrTest, ASessionThatIsOverIsForgottenAfterItsQuietTimeWithItsGroupAndARunningOneIsKept) {
    Send({Request(1)});
    End(1, 49, TaskStatus_Suc_2);                          // over at once
    Receive(FtnBody({Ftn(2, 9, 2, 0), Ftn(3, 9, 2, 1)}));  // a group: 2 ends, 3 runs on
    End(2, 18, TaskStatus_Suc_2);
    Receive(FtnBody({Ftn(4)}));
    clock->Advance(3600000);
    End(4, 18, TaskStatus_NetBroken_41);  // over an hour later
    auto known = [&] {
        std::set<uint64_t> ids;
        OnLT([&] {
            for (uint64_t id : {1, 2, 3, 4})
                if (mgr->FindSession({id, kPeer})) ids.insert(id);
        });
        return ids;
    };
    auto counts = [&] {
        std::pair<size_t, size_t> n;
        OnLT([&] { n = {mgr->SessionCount(), mgr->GroupCount()}; });
        return n;
    };
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{4, 1}));

    // Brings the clock to 6 h 10 min. Session 1 has been quiet since 0 and goes, while session 4
    // ended at 1 h and has 50 minutes left. The extra sweep interval is needed because sessions
    // are dropped only when a sweep runs, up to 10 minutes after they fall due.
    clock->Advance(CTransferMgr::kForgetAfterMs - 3600000 + CTransferMgr::kForgetSweepMs);
    EXPECT_EQ(known(), (std::set<uint64_t>{2, 3, 4}));  // 2 waits for the rest of its group
    clock->Advance(3600000);
    // At 7 h 10 min session 4 is due as well. Session 2 has been over since the start but stays,
    // because its group still has session 3 running and is forgotten only as a whole.
    EXPECT_EQ(known(), (std::set<uint64_t>{2, 3}));
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{2, 1}));

    End(3, 18, TaskStatus_Suc_2);
    clock->Advance(CTransferMgr::kForgetAfterMs + CTransferMgr::kForgetSweepMs);
    EXPECT_TRUE(known().empty());
    EXPECT_EQ(counts(), (std::pair<size_t, size_t>{0, 0}));

    // Forgotten, an id is new again: its notify is received like any first one.
    Receive(FtnBody({Ftn(2)}));
    // One download from the first life of the id and one from the second. Had the finished session
    // still been known, its notify would have been dropped as already succeeded.
    EXPECT_EQ(KeysOf(2), (std::vector<uint8_t>{18, 18}));
}

// ---- A refused LAN offer ----

// The application receives a file again, offered on LAN only under an address on no local subnet
// (198.51.100.1): the real LAN download refuses it and waits for the file-server twin, which the
// sender announces only once its upload is done, however long that takes.
class RefusedOfferTest : public TransferMgrTest {
protected:
    // The override applies to the whole suite and is taken back after it, so that tests of other
    // suites do not run under it.
    static void SetUpTestSuite() { vx::SetLocalIpOverride(kOffered); }
    static void TearDownTestSuite() { vx::SetLocalIpOverride(std::nullopt); }
    void SetUp() override {
        realLanDownloads = true;
        TransferMgrTest::SetUp();
    }
    // The header is From(kPeer) because the file was received, so the peer is its source. The
    // empty file index leaves LAN as the only way to fetch it, which is why key 17 is the sole
    // order expected.
    void ReceiveAgainOnLan(uint64_t id) {
        CRefPtr<CSession> request(new CSession);
        request->uSessionID = id;
        request->header = From(kPeer);
        request->strSrcPath = dir.Path() + "/f" + std::to_string(id) + ".jpg";
        request->uSrcSize = 10;
        LiteTransfer::LanEndpoint offer{vx::stream{1}, vx::stream{2}, kOffered, 8080};
        OnLT([&] { mgr->RecvGroup({request}, {offer}, {""}, 0); });
        clock->Advance(50);  // the download runs, refuses the address and parks
    }
    // Filters by id, since the cases share one listener and earlier completions stay in its list.
    std::vector<Event> CompletionsOf(uint64_t id) const {
        std::vector<Event> out;
        for (const Event& e : listener.events)
            if (e.what == "complete" && e.id == id) out.push_back(e);
        return out;
    }

    static constexpr uint32_t kOffered = 0xC6336401;
};

TEST_F(RefusedOfferTest, TheSessionEndsOnceHoweverLateTheTwinComesAndALateTwinIsDropped) {
    constexpr uint64_t kTenMinutes = 600000;
    struct Case {
        const char* what;
        std::function<void(uint64_t)> after;  // what happens once the offer was refused
        uint32_t status;
    };
    const Case cases[] = {
        {"the upload takes 10 minutes",
         [&](uint64_t id) {
             clock->Advance(kTenMinutes);
             Receive(FtnBody({Ftn(id)}));
             // Only the file-server twin, key 18, has a stub. The refused LAN download is real and
             // cannot be ended by hand.
             End(id, 18, TaskStatus_Suc_2);
         },
         TaskStatus_Suc_2},
        {"the twin fails after 10 minutes",
         [&](uint64_t id) {
             clock->Advance(kTenMinutes);
             Receive(FtnBody({Ftn(id)}));
             End(id, 18, TaskStatus_NetBroken_41);
         },
         TaskStatus_NetBroken_41},
        {"the sender cancels after 10 minutes",
         [&](uint64_t id) {
             clock->Advance(kTenMinutes);
             // Cancels the single session, with group 0, while the LAN download is parked and no
             // file-server task exists yet.
             Receive(Control(3, id, 0));
         },
         TaskStatus_CancelRemote_11},
        {"no twin comes", [&](uint64_t) { clock->Advance(CNFCDownloadTask::kWaitTwinMs); },
         TaskStatus_NFC_NotConnect_26},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveAgainOnLan(++id);
        ASSERT_EQ(KeysOf(id), (std::vector<uint8_t>{17}));
        clock->Advance(60000);  // the sender's wait for a LAN connect is no limit here
        EXPECT_TRUE(CompletionsOf(id).empty());
        c.after(id);
        EXPECT_EQ(CompletionsOf(id), (std::vector<Event>{{"complete", id, c.status}}));

        // The twin's notify arrives after the end (a retry of its own, or the upload outlived the
        // wait): logged and dropped, no download and no second end.
        vx::LogCapture log;
        // Two orders by now if a twin was announced, one if the sender cancelled or no twin came.
        // The late notify must leave either count as it is.
        const size_t orders = KeysOf(id).size();
        Receive(FtnBody({Ftn(id)}));
        EXPECT_EQ(KeysOf(id).size(), orders);
        EXPECT_TRUE(log.Contains(c.status == TaskStatus_Suc_2 ? "already succeeded" : "notify dropped"));
        // Passes the whole twin wait again, so that a wait still left over from the parked LAN
        // download would show itself as a second completion.
        clock->Advance(CNFCDownloadTask::kWaitTwinMs);
        EXPECT_EQ(CompletionsOf(id).size(), 1u);
    }
}

}  // namespace
