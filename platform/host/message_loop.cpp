#include "platform/host/message_loop.h"

#include <atomic>
#include <future>
#include <memory>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/task.h"
#include "platform/host/mv_string.h"
#include "platform/host/mv_timer.h"

namespace Quillet {
namespace {

// Owns a posted task until the loop is done with it: run or not, it is cleared and deleted once.
struct TaskHolder {
    explicit TaskHolder(ITask* t) : task(t) {}
    ~TaskHolder() {
        task->Clear();
        delete task;
    }
    ITask* const task;
};

}  // namespace

MessageLoop::MessageLoop(const char* name) : m_pTask(new CVXTaskIO(name, 0, 0)) { m_pTask->Start(); }

MessageLoop::~MessageLoop() {
    m_pTask->Stop();
    delete m_pTask;
}

bool MessageLoop::PostTask(ITask* task) { return PostDelayedTask(task, 0); }

bool MessageLoop::PostDelayedTask(ITask* task, uint64_t delayMs) {
    if (!task) return false;
    auto holder = std::make_shared<TaskHolder>(task);
    return PostAt(vx::GetClock().MonotonicMs() + delayMs, [holder] { holder->task->Run(); }) != 0;
}

// Every call goes through the task's one heap, ordered by due time and then by posting order; the
// task's separate first-in first-out queue would let a later post overtake one that fell due.
bool MessageLoop::Post(vx::DelayedCall fn) {
    return PostAt(vx::GetClock().MonotonicMs(), std::move(fn)) != 0;
}

uint64_t MessageLoop::PostAt(uint64_t dueMs, vx::DelayedCall fn) {
    return m_pTask->PostAt(dueMs, std::move(fn));
}

bool MessageLoop::Cancel(uint64_t handle) { return m_pTask->CancelAt(handle); }

bool MessageLoop::BelongsToCurrentThread() const { return CVXTaskBase::GetCurrentTask() == m_pTask; }

}  // namespace Quillet

namespace Util::Misc {
namespace {
std::atomic<bool> g_bInit{false};
std::atomic<Quillet::MessageLoop*> g_pMain{nullptr};
std::atomic<Quillet::MessageLoop*> g_pLogic{nullptr};
std::atomic<uint64_t> g_nTaskStarts{0};
}  // namespace

bool IsInitAsyncMsgLoop() { return g_bInit.load(); }
Quillet::MessageLoop* GetMainThreadLoop() { return g_pMain.load(); }
Quillet::MessageLoop* GetLogicThreadLoop() { return g_pLogic.load(); }

bool RunOnMainLoop(const std::function<void()>& block) {
    Quillet::MessageLoop* loop = g_pMain.load();
    if (!loop) return false;
    if (loop->BelongsToCurrentThread()) {
        block();
        return true;
    }
    // Answers once, when the posted call goes: run, or dropped unrun by a loop that stopped.
    struct Outcome {
        std::promise<bool> ran;
        bool bRan = false;
        ~Outcome() { ran.set_value(bRan); }
    };
    auto outcome = std::make_shared<Outcome>();
    std::future<bool> ran = outcome->ran.get_future();
    loop->Post([&block, outcome] {
        block();
        outcome->bRan = true;
    });
    outcome.reset();
    return ran.get();
}

uint64_t LogTaskStart(const wchar_t* name) {
    const uint64_t token = ++g_nTaskStarts;
    vxsyslog(VXLOG_DETAIL, "MessageLoop", __LINE__, "task %llu start %s",
             static_cast<unsigned long long>(token), Util::Convert::Utf8FromWS(name ? name : L"").c_str());
    return token;
}

void LogTaskEnd(uint64_t token) {
    vxsyslog(VXLOG_DETAIL, "MessageLoop", __LINE__, "task %llu end", static_cast<unsigned long long>(token));
}

uint64_t LogTaskStartCount() { return g_nTaskStarts.load(); }

void InitAsyncMsgLoops(bool withLogicLoop) {
    g_pMain = new Quillet::MessageLoop("HostMain");
    if (withLogicLoop) g_pLogic = new Quillet::MessageLoop("HostLogic");
    g_bInit = true;
}

void ShutdownAsyncMsgLoops() {
    g_bInit = false;
    delete g_pLogic.exchange(nullptr);
    delete g_pMain.exchange(nullptr);
    MVTimer::EraseAll();
}

}  // namespace Util::Misc
