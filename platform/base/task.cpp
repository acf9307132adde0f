/*
 * Runs each task as one loop that takes posted calls first, then delayed calls that are due, and
 * otherwise sleeps until a wake-up, the next due time or a ready descriptor. Calls are queued
 * under the task's mutex and run with it released, so a running call may post or cancel others. A
 * delayed call is spread over three vectors: m_heap orders it by due time, while m_slots and
 * m_calls, indexed by the same slot number, hold its heap position and its function. A
 * process-wide registry lists the live tasks for the manual clock.
 */
#include "platform/base/task.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/base/async_call.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/sync.h"

namespace {

std::mutex g_registryMutex;
std::vector<CVXTaskBase*>& Registry() {
    static auto* tasks = new std::vector<CVXTaskBase*>;  // lives past every task
    return *tasks;
}
std::atomic<uint64_t> g_activity{0};
// Children of position p are 4p+1 to 4p+4 and its parent is (p-1)/4: position 6 has parent 1 and
// children 25 to 28.
constexpr size_t kArity = 4;
// An I/O task looks at its descriptors at least once per this many calls, so that a steady flow of
// posted calls cannot hold its sockets back.
constexpr uint32_t kCallsPerIoLook = 16;
thread_local CVXTaskBase* t_currentTask = nullptr;

}  // namespace

namespace vx {

// The registry lock is held throughout, so no task leaves the list during the visit. `fn` must not
// create or destroy a task, since both take this lock.
void ForEachTask(const std::function<void(CVXTaskBase&)>& fn) {
    std::lock_guard lock(g_registryMutex);
    for (CVXTaskBase* t : Registry()) fn(*t);
}

uint64_t TaskActivity() { return g_activity.load(); }

}  // namespace vx

CVXTaskBase::CVXTaskBase(const char* name, int, int) : m_strName(name ? name : "") {
    std::lock_guard lock(g_registryMutex);
    Registry().push_back(this);
}

CVXTaskBase::~CVXTaskBase() {
    Stop();
    // Closed after Stop, which may still need the descriptor to wake the thread out of `poll`.
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    std::lock_guard lock(g_registryMutex);
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

bool CVXTaskBase::Start() {
    std::unique_lock lock(m_mutex);
    if (m_bStarted) return true;
    m_bStarted = true;
    // Stop leaves the flag set, so posts are refused from a stop until the next start, though they
    // are accepted before the first one.
    m_bStop = false;
    m_thread = std::thread([this] { Run(); });
    // Run needs this mutex to set the id, so it cannot notify before the wait has begun.
    m_cv.wait(lock, [this] { return m_threadId != 0; });
    return true;
}

void CVXTaskBase::Stop() {
    // Declared ahead of the locks, so the dropped calls are destroyed after the last lock is
    // released and their destructors can use the task without deadlock.
    std::deque<vx::TaskCall> dropped;
    std::vector<vx::DelayedCall> droppedDelayed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bStarted) return;
        m_bStop = true;
        WakeLocked();
    }
    if (m_thread.joinable()) {
        // A thread cannot join itself, so a call that stops its own task detaches the thread
        // instead.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
    std::lock_guard lock(m_mutex);
    // Destroy the dropped calls outside the thread, after it has ended.
    dropped.swap(m_queue);
    droppedDelayed.swap(m_calls);
    m_slots.clear();
    m_heap.clear();
    m_freeSlots.clear();
    m_bStarted = false;
    m_threadId = 0;
}

bool CVXTaskBase::IsRunning() const {
    std::lock_guard lock(m_mutex);
    return m_bStarted && !m_bStop;
}

uint64_t CVXTaskBase::GetThreadId() const {
    std::lock_guard lock(m_mutex);
    return m_threadId;
}

bool CVXTaskBase::PushTask(CVXTaskBase* task, const CScopeCall& call) {
    if (!task) {
        vxsyslog(VXLOG_ERROR, "base.task", __LINE__, "PushTask without a task");
        return false;
    }
    return task->Post([call] { call.Invoke(); });
}

bool CVXTaskBase::PushDelayTask(CVXTaskBase* task, const CScopeCall& call, uint32_t delayMs) {
    if (!task) {
        vxsyslog(VXLOG_ERROR, "base.task", __LINE__, "PushDelayTask without a task");
        return false;
    }
    return task->PostDelayed([call] { call.Invoke(); }, delayMs);
}

CVXTaskBase* CVXTaskBase::GetCurrentTask() { return t_currentTask; }

bool CVXTaskBase::Post(vx::TaskCall fn) {
    bool wasEmpty;
    int wakeFd = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop) return false;
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(fn));
        // How the thread sleeps is noted under the lock, and the wake-up is sent after it, so the
        // woken thread does not run into a held mutex. A thread that goes to sleep in between has
        // looked at the queue first and found this call.
        if (m_bPolling) wakeFd = m_wakeFd;
        ++g_activity;
    }
    // The thread sleeps only on an empty queue; behind other calls it will find this one anyway.
    if (wasEmpty) WakeFrom(wakeFd);
    return true;
}

bool CVXTaskBase::PostDelayed(vx::DelayedCall fn, uint32_t delayMs) {
    return PostAt(vx::GetClock().MonotonicMs() + delayMs, std::move(fn)) != 0;
}

uint64_t CVXTaskBase::PostAt(uint64_t dueMs, vx::DelayedCall fn) {
    uint64_t handle;
    bool wake = false;
    int wakeFd = -1;
    {
        std::lock_guard lock(m_mutex);
        handle = PlaceDelayed(dueMs, std::move(fn), wake);
        if (m_bPolling) wakeFd = m_wakeFd;
    }
    if (wake) WakeFrom(wakeFd);
    return handle;
}

uint64_t CVXTaskBase::PlaceDelayed(uint64_t dueMs, vx::DelayedCall&& fn, bool& wake) {
    if (m_bStop) return 0;
    uint32_t slot;
    if (m_freeSlots.empty()) {
        slot = static_cast<uint32_t>(m_slots.size());
        m_slots.emplace_back();
        m_calls.emplace_back();
    } else {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    }
    m_calls[slot] = std::move(fn);
    Slot& s = m_slots[slot];
    // Raised before the handle is built, so a slot's first handle has generation 1 and is not 0
    // even for slot 0. Slot 3 on first use gives 0x100000003.
    ++s.generation;
    m_heap.emplace_back();
    HeapPlace(m_heap.size() - 1, Delayed{dueMs, m_nextSeq++, slot});
    HeapSiftUp(m_heap.size() - 1);
    ++g_activity;
    // Only a new earliest due time changes how long the thread sleeps.
    wake = m_heap.front().slot == slot;
    return uint64_t{s.generation} << 32 | slot;
}

bool CVXTaskBase::CancelAt(uint64_t handle) {
    vx::DelayedCall dropped;  // destroyed after the lock is released
    std::lock_guard lock(m_mutex);
    dropped = TakeDelayed(handle);
    return static_cast<bool>(dropped);
}

vx::DelayedCall CVXTaskBase::TakeDelayed(uint64_t handle) {
    const auto slot = static_cast<uint32_t>(handle);
    // The generation rejects handles from an earlier use of the slot. A freed slot keeps its
    // generation until it is reused, so there the empty call shows that the entry is gone.
    if (slot >= m_slots.size() || m_slots[slot].generation != static_cast<uint32_t>(handle >> 32) ||
        !m_calls[slot]) {
        return {};
    }
    return HeapTake(m_slots[slot].heapPos);
}

size_t CVXTaskBase::PendingDelayed() const {
    std::lock_guard lock(m_mutex);
    return m_heap.size();
}

// Entries are moved through here so that heapPos stays in step with the heap; cancelling by handle
// finds its entry through that position.
void CVXTaskBase::HeapPlace(size_t pos, const Delayed& entry) {
    m_heap[pos] = entry;
    m_slots[entry.slot].heapPos = static_cast<uint32_t>(pos);
}

// Holds the entry aside and moves later parents down into the gap, writing the entry once at its
// final place.
void CVXTaskBase::HeapSiftUp(size_t pos) {
    const Delayed entry = m_heap[pos];
    while (pos > 0) {
        const size_t parent = (pos - 1) / kArity;
        if (!entry.Before(m_heap[parent])) break;
        HeapPlace(pos, m_heap[parent]);
        pos = parent;
    }
    HeapPlace(pos, entry);
}

void CVXTaskBase::HeapSiftDown(size_t pos) {
    const Delayed entry = m_heap[pos];
    const size_t n = m_heap.size();
    for (;;) {
        const size_t first = kArity * pos + 1;
        if (first >= n) break;
        size_t child = first;
        // The last group of children may be incomplete: with 7 entries, position 1 has children
        // from 5 up to min(9, 7), so just 5 and 6.
        const size_t end = std::min(first + kArity, n);
        for (size_t c = first + 1; c < end; ++c) {
            if (m_heap[c].Before(m_heap[child])) child = c;
        }
        if (!m_heap[child].Before(entry)) break;
        HeapPlace(pos, m_heap[child]);
        pos = child;
    }
    HeapPlace(pos, entry);
}

vx::DelayedCall CVXTaskBase::HeapTake(size_t pos) {
    const uint32_t slot = m_heap[pos].slot;
    vx::DelayedCall fn = std::move(m_calls[slot]);
    m_freeSlots.push_back(slot);
    const Delayed last = m_heap.back();
    m_heap.pop_back();
    // False when the removed entry was itself the last one, which leaves no gap to fill.
    if (pos < m_heap.size()) {
        HeapPlace(pos, last);
        // The last entry may come from another branch, so it can belong above or below the gap. At
        // most one of the two sifts moves it, and the second starts from where the first left it.
        HeapSiftUp(pos);
        HeapSiftDown(m_slots[last.slot].heapPos);
    }
    return fn;
}

std::optional<uint64_t> CVXTaskBase::NextDueMs() const {
    std::lock_guard lock(m_mutex);
    // A task that is not running would not work off its calls, so it reports no due time, and
    // IsIdleAt counts it as idle.
    if (!m_bStarted || m_bStop || m_heap.empty()) return std::nullopt;
    return m_heap.front().dueMs;
}

bool CVXTaskBase::IsIdleAt(uint64_t nowMs) const {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bStop) return true;
    // A running call counts as work because it may still post more.
    return !m_bRunning && m_queue.empty() && (m_heap.empty() || m_heap.front().dueMs > nowMs);
}

void CVXTaskBase::Wake() {
    // Taking the lock orders the wake-up after a waiter's last look at the clock.
    std::lock_guard lock(m_mutex);
    WakeLocked();
}

void CVXTaskBase::WakeLocked() { WakeFrom(m_bPolling ? m_wakeFd : -1); }

void CVXTaskBase::WakeFrom(int wakeFd) {
    if (wakeFd < 0) {
        m_cv.notify_all();
        return;
    }
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the thread is woken already.
    (void)!::write(wakeFd, &one, sizeof one);
}

bool CVXTaskBase::WatchIo(int fd, short events, CVXIIoSink* sink) {
    if (m_wakeFd < 0) {  // only this thread sets it
        const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake < 0) {
            vxsyslog(VXLOG_ERROR, "base.task", __LINE__, "%s: no wake-up descriptor for I/O",
                     m_strName.c_str());
            return false;
        }
        // Other threads read the descriptor under the lock, so this write takes it too; the check
        // above runs on the thread that writes it.
        std::lock_guard lock(m_mutex);
        m_wakeFd = wake;
    }
    for (IoWatch& w : m_io) {
        if (w.fd == fd) {
            // The watch keeps its id, so a report already collected in this round still arrives,
            // at the new sink.
            w.events = events;
            w.sink = sink;
            return true;
        }
    }
    m_io.push_back(IoWatch{fd, events, m_nextIoId++, sink});
    return true;
}

void CVXTaskBase::UnwatchIo(int fd) {
    m_io.erase(std::remove_if(m_io.begin(), m_io.end(), [fd](const IoWatch& w) { return w.fd == fd; }),
               m_io.end());
}

bool CVXTaskBase::PollIo(std::unique_lock<std::mutex>& lock, std::optional<uint64_t> waitMs) {
    m_pollFds.clear();
    // The wake-up descriptor takes index 0, which puts watch i at index i + 1.
    m_pollFds.push_back(pollfd{m_wakeFd, POLLIN, 0});
    for (const IoWatch& w : m_io) m_pollFds.push_back(pollfd{w.fd, w.events, 0});
    // A wait beyond the range of int is cut short; Run then finds nothing due and waits again.
    const int timeout = waitMs ? static_cast<int>(std::min<uint64_t>(*waitMs, INT_MAX)) : -1;
    // A zero timeout does not sleep, so posts made meanwhile need no write to the descriptor; the
    // loop looks at the queue again anyway.
    m_bPolling = timeout != 0;
    lock.unlock();
    const int n = ::poll(m_pollFds.data(), m_pollFds.size(), timeout);
    lock.lock();
    m_bPolling = false;
    // Covers a timeout and a failed or interrupted `poll` alike: the caller goes round its loop
    // again.
    if (n <= 0) return false;
    if (m_pollFds[0].revents) {
        // Reading resets the counter, so several wake-ups count as one. Left unread, it would make
        // every later `poll` return at once.
        uint64_t count;
        (void)!::read(m_wakeFd, &count, sizeof count);
    }
    // The watches stay as they were while the thread waited: only it changes them.
    m_ioReady.clear();
    for (size_t i = 1; i < m_pollFds.size(); ++i)
        if (m_pollFds[i].revents) m_ioReady.push_back(IoReady{m_io[i - 1].id, m_pollFds[i].revents});
    return !m_ioReady.empty();
}

void CVXTaskBase::ReportIo() {
    // A report may unwatch or add descriptors: each is looked up again.
    for (const IoReady& ready : m_ioReady) {
        const auto it =
            std::find_if(m_io.begin(), m_io.end(), [&](const IoWatch& w) { return w.id == ready.id; });
        if (it != m_io.end()) it->sink->OnIoReady(ready.revents);
    }
}

void CVXTaskBase::Run() {
    t_currentTask = this;
    std::unique_lock lock(m_mutex);
    m_threadId = vxthread_selfid();
    m_cv.notify_all();
    for (;;) {
        vx::TaskCall fn;
        bool io = false;
        while (!m_bStop) {
            // After 16 calls the descriptors get a look without waiting. If none is ready the loop
            // starts over, because PollIo released the lock and a stop or a new call may have come
            // in.
            if (!m_io.empty() && m_callsSincePoll >= kCallsPerIoLook) {
                m_callsSincePoll = 0;
                if ((io = PollIo(lock, 0))) break;
                continue;
            }
            if (!m_queue.empty()) {
                fn = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_callsSincePoll;
                break;
            }
            const vx::Clock& clock = vx::GetClock();
            // Looked at once the queue is empty, so a due delayed call runs after the calls
            // already posted.
            if (!m_heap.empty() && m_heap.front().dueMs <= clock.MonotonicMs()) {
                fn = HeapTake(0);
                ++m_callsSincePoll;
                break;
            }
            std::optional<uint64_t> wait;
            if (!m_heap.empty()) wait = clock.RealWaitMs(m_heap.front().dueMs);
            if (!m_io.empty()) {
                // This `poll` counts as a look at the descriptors, so the count starts afresh.
                m_callsSincePoll = 0;
                if ((io = PollIo(lock, wait))) break;
            } else if (wait) {
                // An early or spurious wake-up does no harm, as the loop checks the stop flag, the
                // queue and the clock again.
                m_cv.wait_for(lock, std::chrono::milliseconds(*wait));
            } else {
                m_cv.wait(lock);
            }
        }
        // A stop may arrive while PollIo has the lock released; descriptors found ready are then
        // not reported.
        if (m_bStop) break;
        // Set before the lock is released, so IsIdleAt cannot see an emptied queue and miss the
        // call just taken from it.
        m_bRunning = true;
        lock.unlock();
        if (io) {
            ReportIo();
        } else {
            fn();
            // Destroys the call's captures while the lock is free and the task still counts as
            // running, so their destructors may post.
            fn = nullptr;
        }
        lock.lock();
        m_bRunning = false;
        ++g_activity;
    }
    t_currentTask = nullptr;
}
