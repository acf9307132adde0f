// The host's two message loops, main thread and logic thread, each a base-library task on the
// injectable clock (so a manual clock's Advance drains them). Everything that runs on a loop (posted
// tasks, delayed tasks, timers and the host's own answers and events) runs in one order: by due
// time, then by posting order; an immediate post is due when it is posted. A posted task is run once
// on the loop's thread, then cleared and deleted there; a loop that stops drops (clears and deletes)
// what is still queued. Posting is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/task_call.h"

class CVXTaskIO;

namespace Quillet {

// The host's task interface, in slot order: deleting destructor, Run, Clear.
class ITask {
public:
    virtual ~ITask() = default;
    virtual void Run() = 0;
    // Gives back what the task holds; called after Run, or instead of it when the loop drops it.
    virtual void Clear() = 0;
};

class MessageLoop {
public:
    explicit MessageLoop(const char* name);
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Takes ownership of `task`; false (task dropped) when the loop has stopped.
    bool PostTask(ITask* task);
    bool PostDelayedTask(ITask* task, uint64_t delayMs);
    // The host's own calls, in the same order as the tasks. Post is false and PostAt 0 (otherwise
    // a handle for Cancel) when the loop has stopped; Cancel is false when the call is no longer
    // waiting.
    bool Post(vx::DelayedCall fn);
    uint64_t PostAt(uint64_t dueMs, vx::DelayedCall fn);
    bool Cancel(uint64_t handle);
    // True on the loop's own thread.
    bool BelongsToCurrentThread() const;

private:
    CVXTaskIO* m_pTask;
};

}  // namespace Quillet

namespace Util::Misc {
// True between the host's InitAsyncMsgLoops and ShutdownAsyncMsgLoops.
bool IsInitAsyncMsgLoop();
// The loops, null when not initialised (the logic loop may be absent on its own).
Quillet::MessageLoop* GetMainThreadLoop();
Quillet::MessageLoop* GetLogicThreadLoop();
// Brackets one task's run in the host's log; the token ends the bracket.
uint64_t LogTaskStart(const wchar_t* name);
void LogTaskEnd(uint64_t token);
// How many LogTaskStart calls were made; for tests of what ran.
uint64_t LogTaskStartCount();

// The host's way into the plug-in from a thread of its own (its program's, a test's): runs `block`
// on the main loop and returns once it has run; on the main loop itself it runs at once. False,
// with nothing run, when there is no main loop or it has stopped.
bool RunOnMainLoop(const std::function<void()>& block);

// Host start-up and shutdown: creates the loops (the logic loop only when asked) / stops and
// frees them. Call from the host's own thread, with no post in flight during shutdown.
void InitAsyncMsgLoops(bool withLogicLoop = true);
void ShutdownAsyncMsgLoops();
}  // namespace Util::Misc
