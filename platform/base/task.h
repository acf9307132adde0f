// Task threads of the base library: one thread, a first-in first-out queue of posted calls and a
// heap of delayed calls (timers included), all timed by the injectable clock.
// Posting is thread-safe; the calls run on the task's thread only.
// A task that owns sockets is an I/O task: while it watches descriptors its loop sleeps in `poll` on
// them and on a wake-up descriptor instead of on its condition, as an I/O message pump does, and
// reports ready ones on its own thread between calls. So a socket's events reach its owner without
// a hop through another thread; the network thread (net_thread.h) serves owners that are no task.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/task_call.h"
#include "platform/base/timer.h"

class CScopeCall;

// Told on the watching task's thread that a descriptor is ready (`revents` as `poll` gives them).
class CVXIIoSink {
public:
    virtual void OnIoReady(short revents) = 0;

protected:
    ~CVXIIoSink() = default;
};

class CVXTaskBase {
public:
    // `number` and `priority` are the base library's; any first-in first-out task serves them.
    CVXTaskBase(const char* name, int number, int priority);
    virtual ~CVXTaskBase();
    CVXTaskBase(const CVXTaskBase&) = delete;
    CVXTaskBase& operator=(const CVXTaskBase&) = delete;

    // Starts the thread; returns once its thread id is known. A second call does nothing.
    bool Start();
    // Ends the thread after the call it is running; calls still queued are dropped unrun.
    void Stop();
    bool IsRunning() const;

    const std::string& GetName() const { return m_strName; }
    // 0 before Start.
    uint64_t GetThreadId() const;

    // Queue a posted call (a null task refuses). Calls queued before Start run once it starts.
    static bool PushTask(CVXTaskBase* task, const CScopeCall& call);
    static bool PushDelayTask(CVXTaskBase* task, const CScopeCall& call, uint32_t delayMs);
    // The task whose thread is calling, or null.
    static CVXTaskBase* GetCurrentTask();

    bool Post(vx::TaskCall fn);
    bool PostDelayed(vx::DelayedCall fn, uint32_t delayMs);
    // Runs `fn` once the monotonic clock reaches `dueMs`; returns a handle for CancelAt (never 0).
    uint64_t PostAt(uint64_t dueMs, vx::DelayedCall fn);
    // Removes the call from the heap at once, so a timer re-armed without end keeps it small.
    // False when it was no longer there: it ran, was cancelled, or has been taken to run.
    bool CancelAt(uint64_t handle);
    // Delayed calls waiting in the heap.
    size_t PendingDelayed() const;

    // For the manual clock: the earliest pending due time, whether nothing is left to run at
    // `nowMs`, and a wake-up after the clock moved.
    std::optional<uint64_t> NextDueMs() const;
    bool IsIdleAt(uint64_t nowMs) const;
    void Wake();

    // The task's thread only (or once it has ended). Adds a watch on `fd`, or changes its events
    // (POLLIN, POLLOUT); `sink` hears of it until UnwatchIo, even when it unwatches another
    // descriptor from inside its report. Unwatch before closing the descriptor.
    // False (with a log line) when the task cannot have a wake-up descriptor.
    bool WatchIo(int fd, short events, CVXIIoSink* sink);
    void UnwatchIo(int fd);

private:
    // Timers keep their records under this task's lock, so that setting or killing one takes a
    // single lock.
    friend struct CVXTimer::Control;

    // A heap entry; equal due times run in posting order (`seq`).
    struct Delayed {
        uint64_t dueMs;
        uint64_t seq;
        uint32_t slot;
        bool Before(const Delayed& o) const { return dueMs != o.dueMs ? dueMs < o.dueMs : seq < o.seq; }
    };
    // Where a delayed call's entry sits in the heap, kept apart from the calls so that moving entries
    // writes into a small dense array. A handle is the slot's generation and index, so a stale
    // handle of a reused slot cancels nothing.
    struct Slot {
        uint32_t heapPos = 0;
        uint32_t generation = 0;
    };

    // Called with m_mutex held. Queues a delayed call and returns its handle (0 once stopping);
    // `wake` is set when the thread must be woken once the lock is released. A refused call is left
    // in `fn`, to be destroyed outside the lock.
    uint64_t PlaceDelayed(uint64_t dueMs, vx::DelayedCall&& fn, bool& wake);
    // Takes a delayed call out of the heap; empty when it was no longer there.
    vx::DelayedCall TakeDelayed(uint64_t handle);
    void HeapPlace(size_t pos, const Delayed& entry);
    void HeapSiftUp(size_t pos);
    void HeapSiftDown(size_t pos);
    // Removes the entry at `pos` and frees its slot, handing out its call.
    vx::DelayedCall HeapTake(size_t pos);

    struct IoWatch {
        int fd;
        short events;
        uint64_t id;  // so that a report never reaches a later watch on a reused descriptor
        CVXIIoSink* sink;
    };
    struct IoReady {
        uint64_t id;
        short revents;
    };

    void Run();
    // Called with the lock held, which it releases while it waits up to `waitMs` (nullopt: until
    // woken) for the watched descriptors; true when some are ready (in m_ioReady).
    bool PollIo(std::unique_lock<std::mutex>& lock, std::optional<uint64_t> waitMs);
    void ReportIo();
    // Called with the lock held: wakes the thread from its condition or from `poll`.
    void WakeLocked();
    // Wakes through the descriptor, or the condition for -1; needs no lock.
    void WakeFrom(int wakeFd);

    const std::string m_strName;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<vx::TaskCall> m_queue;
    std::vector<Delayed> m_heap;  // a 4-ary min-heap: half the depth of a binary one
    std::vector<Slot> m_slots;
    std::vector<vx::DelayedCall> m_calls;  // by slot; empty when free
    std::vector<uint32_t> m_freeSlots;
    uint64_t m_nextSeq = 1;
    uint64_t m_threadId = 0;
    bool m_bStarted = false;
    bool m_bStop = false;
    bool m_bRunning = false;
    // I/O: the wake-up descriptor (-1 until the first watch) and whether the thread sleeps in `poll`,
    // under the lock; the watches are the task thread's.
    int m_wakeFd = -1;
    bool m_bPolling = false;
    std::vector<IoWatch> m_io;
    std::vector<pollfd> m_pollFds;
    std::vector<IoReady> m_ioReady;
    uint64_t m_nextIoId = 1;
    uint32_t m_callsSincePoll = 0;
    std::thread m_thread;
};

class CVXTaskIO : public CVXTaskBase {
public:
    using CVXTaskBase::CVXTaskBase;
};

namespace vx {
// Every live task, for the manual clock's barrier.
void ForEachTask(const std::function<void(CVXTaskBase&)>& fn);
// Incremented whenever any task queues or finishes work, so a barrier can see a quiet moment.
uint64_t TaskActivity();
}  // namespace vx
