// The host's two message loops, main thread and logic thread, each a base-library task on the
// injectable clock (so a manual clock's Advance drains them). A posted task is run once on the
// loop's thread, then cleared and deleted there; a loop that stops drops (clears and deletes) what
// is still queued. Posting is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
    // True on the loop's own thread.
    bool BelongsToCurrentThread() const;
    // The underlying task, for timers that run on this loop.
    CVXTaskIO& Task() { return *m_pTask; }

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
