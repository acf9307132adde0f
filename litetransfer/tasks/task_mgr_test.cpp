/*
 * Drives the task manager on a real task thread under a manual clock, so that passes and lock
 * timeouts happen only when a test advances the time. Scripted tasks count their runs and record
 * their cancel status, while a recording listener and application collect what the manager tells
 * them. Calls into the manager that check the thread go through OnLT. The tests cover queue
 * limits, the race between twins, the file-server lock, unnotified ends and cancelling everything.
 */
#include "litetransfer/tasks/task_mgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "litetransfer/testing/null_operator.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"

namespace {

struct Event {
    std::string what;  // "complete", "thumb", "progress", "new", "start"
    uint64_t sessionId;
    // Holds the bytes done for a "progress" event and 0 for "new" and "start".
    uint32_t status;
    // Lets a test compare whole event lists, so that a missing, extra or misplaced event fails it.
    bool operator==(const Event&) const = default;
};

class RecordingListener : public ITaskMgrListener {
public:
    void OnSessionNew(CSession* s, const LiteTransfer::LanEndpoint&, const vx::strutf8&) override {
        events.push_back({"new", s->uSessionID, 0});
    }
    void OnSessionStart(CSession* s) override { events.push_back({"start", s->uSessionID, 0}); }
    void OnSessionProgress(CSession* s, uint64_t done, uint64_t) override {
        events.push_back({"progress", s->uSessionID, static_cast<uint32_t>(done)});
    }
    void OnSessionComplete(CSession* s, uint32_t status, int32_t) override {
        events.push_back({"complete", s->uSessionID, status});
    }
    void OnSessionThumbUpdate(CSession* s, uint32_t status, int32_t) override {
        events.push_back({"thumb", s->uSessionID, status});
    }
    std::vector<Event> events;
};

class RecordingApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    // Copies the record, so that it can be checked after the task is gone.
    void OnTaskReport(const TaskReportRecord* r) override { reports.push_back(*r); }
    std::vector<TaskReportRecord> reports;
};

// A scripted task: Run only records; the test ends it. Cancel ends it at once, as every task must.
class FakeTask : public CTask {
public:
    // Both maps belong to the fixture and are shared by its tasks, counted per queue key.
    FakeTask(CTaskMgr* mgr, CSession* session, uint8_t key, CLiteOperateCallback* op,
             std::map<uint8_t, int>* running, std::map<uint8_t, int>* peak)
        : CTask(mgr, session, key, op), m_running(running), m_peak(peak) {}
    void Run() override {
        ++runs;
        // A reference into the map, so the ++now below raises the shared count before the peak is
        // taken from it.
        int& now = (*m_running)[Key()];
        (*m_peak)[Key()] = std::max((*m_peak)[Key()], ++now);
    }
    void Cancel(uint32_t status) override {
        cancelStatus = status;
        End(status, true);
    }
    void End(uint32_t status, bool notify) {
        // Only a started task that has not ended holds a place. OnTaskComplete sets the completed
        // mark, so a second End does not lower the count again.
        if (runs && !IsCompleted()) --(*m_running)[Key()];
        Owner()->OnTaskComplete(this, status, notify);
    }
    int runs = 0;
    // 0 stands for never cancelled; the twin test relies on it.
    uint32_t cancelStatus = 0;

private:
    std::map<uint8_t, int>* m_running;
    std::map<uint8_t, int>* m_peak;
};

class TaskMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        task.Start();
        OnLT([this] {
            op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&app));
            mgr = CRefPtr<CTaskMgr>(new CTaskMgr(&task));
            mgr->SetListener(&listener);
        });
    }
    void TearDown() override {
        OnLT([this] {
            // Ends the remaining tasks while the manager, listener and callback still exist. The
            // manager goes next, then the tasks and the callback, all on the task's thread and so
            // before Stop.
            mgr->CancelAll(TaskStatus_Cancel_32);
            mgr = {};
            tasks.clear();
            op = {};
        });
        task.Stop();
    }

    // Runs `fn` on "LTMainThread" and waits for it.
    void OnLT(const std::function<void()>& fn) { vx::testing::RunOnTask(task, fn); }

    CSession* NewSession(uint64_t id, bool send) {
        auto* s = new CSession;
        s->uSessionID = id;
        s->bSend = send ? 1 : 0;
        s->strSrcPath = "/data/photo.jpg";
        s->uSrcSize = 1234;
        // The fixture keeps a reference, so the plain pointer handed out stays valid for the whole
        // test.
        sessions.emplace_back(s);
        return s;
    }
    FakeTask* Push(CSession* s, uint8_t key) {
        FakeTask* t = nullptr;
        OnLT([&] {
            t = new FakeTask(mgr.get(), s, key, op.get(), &running, &peak);
            // This reference keeps the task readable after the manager has removed it from its
            // queue.
            tasks.emplace_back(t, false);
            EXPECT_TRUE(mgr->PushTask(t));
            // The kick only arms the timer; nothing runs until the clock is advanced.
            mgr->KickNextTask();
        });
        return t;
    }
    CTaskQueue& Queue(uint8_t key) { return *mgr->GetQueue(key); }
    // Enough 50 ms passes to start everything the limits allow.
    void RunPasses(int n = 12) {
        // A pass starts one task per queue and the largest limit is 10, so 12 passes fill every
        // queue with two to spare.
        for (int i = 0; i < n; ++i) clock->Advance(50);
    }

    vx::ScopedManualClock clock;  // before the task starts
    CVXTaskIO task{"LTMainThread", 10, 1};
    RecordingListener listener;
    RecordingApp app;
    CRefPtr<CLiteOperateCallback> op;
    CRefPtr<CTaskMgr> mgr;
    std::vector<CRefPtr<CSession>> sessions;
    std::vector<CRefPtr<CTask>> tasks;
    std::map<uint8_t, int> running, peak;
};

TEST_F(TaskMgrTest, EachQueueRunsAtMostItsLimitAndStartsWaitingTasksAsPlacesFree) {
    // Written out again rather than read from the manager, so a changed limit must be changed here
    // too.
    const std::map<uint8_t, int> limits = {{1, 10}, {17, 5}, {2, 5},  {18, 2}, {33, 5},
                                           {49, 5}, {34, 2}, {50, 2}, {52, 2}};
    std::map<uint8_t, std::vector<FakeTask*>> byKey;
    uint64_t id = 100;
    for (const auto& [key, limit] : limits) {
        // Two more than the limit leaves exactly two waiting. Each task gets a session of its own,
        // so no end cancels another task here.
        for (int i = 0; i < limit + 2; ++i) byKey[key].push_back(Push(NewSession(++id, key & kKeySend), key));
    }
    RunPasses();
    for (const auto& [key, limit] : limits) {
        SCOPED_TRACE(Queue(key).Name());
        // Equality checks both sides: the limit was reached and was not passed.
        EXPECT_EQ(peak[key], limit);
        EXPECT_EQ(Queue(key).RunningCount(), static_cast<uint32_t>(limit));
        EXPECT_EQ(Queue(key).WaitingCount(), 2u);
        // The oldest sessions run first.
        EXPECT_EQ(byKey[key][limit - 1]->runs, 1);
        EXPECT_EQ(byKey[key][limit]->runs, 0);
    }
    // One ends, one is parked: both places go to the two waiting tasks, still within the limit.
    OnLT([&] {
        for (const auto& [key, limit] : limits) {
            byKey[key][0]->End(TaskStatus_Suc_2, false);
            mgr->ParkTask(byKey[key][1]);
            // Parking does not go through End, so its place is given back by hand. For key 18 the
            // count goes 2 - 1 - 1 = 0, then back to 2 with the waiting tasks, and the peak stays
            // at 2.
            --running[key];
        }
    });
    RunPasses();
    for (const auto& [key, limit] : limits) {
        SCOPED_TRACE(Queue(key).Name());
        EXPECT_EQ(peak[key], limit);
        // The last one pushed has run, so the one before it has had its turn too.
        EXPECT_EQ(byKey[key][limit + 1]->runs, 1);
        EXPECT_EQ(Queue(key).WaitingCount(), 0u);
        EXPECT_EQ(Queue(key).ZombieCount(), 1u);
    }
}

TEST_F(TaskMgrTest, APushOfAQueuedTaskIdIsRefused) {
    CSession* s = NewSession(7, true);
    Push(s, 50);
    OnLT([&] {
        // A different object, but the same session and key give the same task id, and the queue
        // goes by the id.
        CRefPtr<CTask> twin(new FakeTask(mgr.get(), s, 50, op.get(), &running, &peak), false);
        EXPECT_FALSE(mgr->PushTask(twin.get()));
        EXPECT_EQ(Queue(50).WaitingCount(), 1u);
    });
}

struct TwinCase {
    uint8_t ended;
    bool send;
    std::map<uint8_t, uint32_t> cancelled;  // key -> status; every other task keeps running
    // The one event the listener should get; cancelled siblings add none.
    const char* event;
};

TEST_F(TaskMgrTest, TheFirstTwinToEndDecidesTheFileAndCancelsTheOther) {
    // The ended thumbnail 1 takes only its twin 2 with it, so 17 and 18 run on; the ended source
    // 17 takes 18 and both thumbnails.
    const TwinCase cases[] = {
        {1, false, {{2, 31}}, "thumb"},  {17, false, {{18, 31}, {2, 31}, {1, 31}}, "complete"},
        {2, false, {{1, 30}}, "thumb"},  {18, false, {{17, 30}, {2, 30}, {1, 30}}, "complete"},
        {33, true, {{34, 31}}, "thumb"}, {49, true, {{50, 31}, {52, 31}, {34, 31}, {33, 31}}, "complete"},
        {34, true, {{33, 30}}, "thumb"}, {50, true, {{49, 30}, {52, 30}}, "complete"},
        {52, true, {}, "complete"},
    };
    uint64_t id = 1000;
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ended));
        CSession* s = NewSession(++id, c.send);
        std::map<uint8_t, FakeTask*> twins;
        const std::vector<uint8_t> keys =
            c.send ? std::vector<uint8_t>{33, 49, 34, 50, 52} : std::vector<uint8_t>{1, 17, 2, 18};
        for (uint8_t key : keys) twins[key] = Push(s, key);
        // Each queue holds one task here, so the first pass starts them all.
        RunPasses(2);
        // Drops what the previous case's CancelAll left behind, so each case sees only its own
        // events.
        listener.events.clear();
        app.reports.clear();
        OnLT([&] {
            // Key 52 ends with a failure, which shows that the status reaches the listener
            // unchanged and still cancels nothing.
            twins[c.ended]->End(c.ended == 52 ? TaskStatus_SendDataFail_FTN_36 : TaskStatus_Suc_2, true);
        });
        const uint32_t expected = c.ended == 52 ? TaskStatus_SendDataFail_FTN_36 : TaskStatus_Suc_2;
        EXPECT_EQ(listener.events, (std::vector<Event>{{c.event, s->uSessionID, expected}}));
        for (uint8_t key : keys) {
            if (key == c.ended) continue;
            auto it = c.cancelled.find(key);
            EXPECT_EQ(twins[key]->cancelStatus, it == c.cancelled.end() ? 0u : it->second) << int(key);
            // A cancelled task must have left its queue, and a spared one must still be found
            // there.
            EXPECT_EQ(Queue(key).Find(twins[key]->TaskId()).task.get() != nullptr, it == c.cancelled.end())
                << int(key);
        }
        // Reports reach the application for source tasks only: the ended one and cancelled ones.
        size_t sourceEnds = (c.ended & kKeySource) ? 1 : 0;
        // For an ended 49 this gives 3: itself plus 50 and 52, while the thumbnails 34 and 33 do
        // not count.
        for (const auto& [key, status] : c.cancelled) sourceEnds += (key & kKeySource) ? 1 : 0;
        EXPECT_EQ(app.reports.size(), sourceEnds);
        // Frees the places of the spared tasks for the next case.
        OnLT([&] { mgr->CancelAll(TaskStatus_Cancel_32); });
    }
}

TEST_F(TaskMgrTest, LanProgressCancelsTheFileServerTwinAndLocksNewFileServerTasksFor5s) {
    CSession* s = NewSession(1, true);
    FakeTask* lan = Push(s, 49);
    FakeTask* ftn = Push(s, 50);
    RunPasses(2);
    OnLT([&] {
        mgr->OnTaskProgress(lan, 10, 100);
        // Progress alone does not lock the queues; the LAN task makes this call itself, so the
        // test does too.
        mgr->LockFtnSend();
    });
    EXPECT_EQ(ftn->cancelStatus, static_cast<uint32_t>(TaskStatus_Cancel_NFCTransfer_34));
    EXPECT_EQ(listener.events, (std::vector<Event>{{"progress", 1, 10}}));  // the loser tells nobody

    FakeTask* later = Push(NewSession(2, true), 50);
    clock->Advance(3000);
    OnLT([&] { mgr->LockFtnSend(); });  // a further report: 5 s from now
    // Now 7900 ms after the first lock but only 4900 ms after the second: still being locked
    // proves that the second call restarted the timer.
    clock->Advance(4900);
    EXPECT_EQ(later->runs, 0);
    EXPECT_TRUE(Queue(50).IsLocked());
    clock->Advance(100);
    EXPECT_FALSE(Queue(50).IsLocked());
    // Unlocking only kicks the scheduler; the task starts in the pass 50 ms later.
    RunPasses(1);
    EXPECT_EQ(later->runs, 1);
}

TEST_F(TaskMgrTest, ASessionWhoseLastSourceTaskEndsUnnotifiedStillCompletesOnce) {
    CSession* s = NewSession(1, true);
    FakeTask* lan = Push(s, 49);
    FakeTask* ftn = Push(s, 50);
    RunPasses(2);
    // With its twin still running, an unnotified end leaves the file to the twin.
    OnLT([&] { lan->End(TaskStatus_NFC_NotConnect_26, false); });
    // The file-server task is still queued, so the manager leaves the result to it.
    EXPECT_TRUE(listener.events.empty());
    OnLT([&] { ftn->End(TaskStatus_Suc_2, true); });
    EXPECT_EQ(listener.events, (std::vector<Event>{{"complete", 1, 2}}));

    // The twin lost to LAN progress; the LAN task then ends unnotified: the session still ends.
    CSession* s2 = NewSession(2, true);
    FakeTask* lan2 = Push(s2, 49);
    Push(s2, 50);
    RunPasses(2);
    listener.events.clear();
    OnLT([&] {
        // Cancels the file-server twin with 34, which stays silent, and leaves the LAN task as the
        // session's last source task.
        mgr->OnTaskProgress(lan2, 5, 10);
        lan2->End(TaskStatus_NetBroken_41, false);
    });
    // The manager completes the session itself with the LAN task's own status 41, although that
    // task asked for no notice.
    EXPECT_EQ(listener.events, (std::vector<Event>{{"progress", 2, 5}, {"complete", 2, 41}}));
}

TEST_F(TaskMgrTest, CancelAllEndsEveryTaskAndAnEndedTaskEndsOnlyOnce) {
    FakeTask* waiting = nullptr;
    // The limit of queue 50 is 2, so sessions 1 and 2 start while 3 and 4 wait; `waiting` is left
    // pointing at session 4's task.
    for (uint64_t id = 1; id <= 4; ++id) waiting = Push(NewSession(id, true), 50);
    RunPasses(2);
    OnLT([&] {
        EXPECT_TRUE(mgr->HasSourceTask(4));
        // No session 99 exists, so this false means not found; the next one is for a task that is
        // found and cancelled.
        EXPECT_FALSE(mgr->CancelTask(MakeQueueTaskId(99, 50), TaskStatus_Cancel_32));
        EXPECT_FALSE(mgr->CancelTask(MakeQueueTaskId(4, 50), TaskStatus_Cancel_32));  // was waiting
        mgr->CancelAll(TaskStatus_Cancel_32);
        EXPECT_FALSE(mgr->HasSourceTask(1));
        waiting->End(TaskStatus_Suc_2, true);  // already removed: no report, no event
    });
    EXPECT_EQ(waiting->runs, 0);
    // One report comes from the single CancelTask and three from CancelAll.
    EXPECT_EQ(app.reports.size(), 4u);
    EXPECT_EQ(listener.events.size(), 4u);
    // A status of 2 here would mean that the late End had got through.
    for (const Event& e : listener.events) EXPECT_EQ(e.status, static_cast<uint32_t>(TaskStatus_Cancel_32));
}

TEST_F(TaskMgrTest, CancelAllEndsATaskWhoseCancelForgotToEndIt) {
    class StubbornTask : public CTask {
    public:
        using CTask::CTask;
        void Run() override {}
        // Breaks the rule that Cancel must end in OnTaskComplete, which leaves the task in its
        // queue.
        void Cancel(uint32_t) override { ++cancels; }
        int cancels = 0;
    };
    CSession* s = NewSession(1, true);
    StubbornTask* stubborn = nullptr;
    OnLT([&] {
        stubborn = new StubbornTask(mgr.get(), s, 52, op.get());
        tasks.emplace_back(stubborn, false);
        mgr->PushTask(stubborn);
        mgr->CancelAll(TaskStatus_Cancel_32);
    });
    // One call only: after it CancelAll ends the task itself, so the loop does not meet it again.
    EXPECT_EQ(stubborn->cancels, 1);
    EXPECT_TRUE(stubborn->IsCompleted());
    EXPECT_EQ(listener.events, (std::vector<Event>{{"complete", 1, 32}}));
    EXPECT_EQ(app.reports.size(), 1u);
}

TEST_F(TaskMgrTest, OnlyFileServerAndLanSourceStartsAnnounceTheSession) {
    CSession* s = NewSession(1, false);
    FakeTask* thumb = Push(s, 2);
    FakeTask* src = Push(s, 18);
    FakeTask* lan = Push(s, 17);
    // The clock is not advanced, so no task runs and the events come from these four calls alone.
    OnLT([&] {
        mgr->OnTaskStartFTN(thumb, "id");
        mgr->OnTaskStartFTN(src, "id");
        // A LAN key in the file-server call is ignored, as the thumbnail is; only the second and
        // fourth calls announce the session.
        mgr->OnTaskStartFTN(lan, "id");
        mgr->OnTaskStartNFC(lan, {});
    });
    EXPECT_EQ(listener.events,
              (std::vector<Event>{{"new", 1, 0}, {"start", 1, 0}, {"new", 1, 0}, {"start", 1, 0}}));
}

}  // namespace
