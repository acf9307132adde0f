#include "platform/base/task.h"

#include <algorithm>
#include <atomic>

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
constexpr size_t kArity = 4;
thread_local CVXTaskBase* t_currentTask = nullptr;

}  // namespace

namespace vx {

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
    std::lock_guard lock(g_registryMutex);
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

bool CVXTaskBase::Start() {
    std::unique_lock lock(m_mutex);
    if (m_bStarted) return true;
    m_bStarted = true;
    m_bStop = false;
    m_thread = std::thread([this] { Run(); });
    m_cv.wait(lock, [this] { return m_threadId != 0; });
    return true;
}

void CVXTaskBase::Stop() {
    std::deque<vx::TaskCall> dropped;
    std::vector<vx::DelayedCall> droppedDelayed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bStarted) return;
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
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
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop) return false;
        wasEmpty = m_queue.empty();
        m_queue.push_back(std::move(fn));
        ++g_activity;
    }
    // The thread sleeps only on an empty queue; behind other calls it will find this one anyway.
    if (wasEmpty) m_cv.notify_all();
    return true;
}

bool CVXTaskBase::PostDelayed(vx::DelayedCall fn, uint32_t delayMs) {
    return PostAt(vx::GetClock().MonotonicMs() + delayMs, std::move(fn)) != 0;
}

uint64_t CVXTaskBase::PostAt(uint64_t dueMs, vx::DelayedCall fn) {
    uint64_t handle;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        handle = PlaceDelayed(dueMs, std::move(fn), wake);
    }
    if (wake) m_cv.notify_all();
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

void CVXTaskBase::HeapPlace(size_t pos, const Delayed& entry) {
    m_heap[pos] = entry;
    m_slots[entry.slot].heapPos = static_cast<uint32_t>(pos);
}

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
    if (pos < m_heap.size()) {
        HeapPlace(pos, last);
        HeapSiftUp(pos);
        HeapSiftDown(m_slots[last.slot].heapPos);
    }
    return fn;
}

std::optional<uint64_t> CVXTaskBase::NextDueMs() const {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bStop || m_heap.empty()) return std::nullopt;
    return m_heap.front().dueMs;
}

bool CVXTaskBase::IsIdleAt(uint64_t nowMs) const {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bStop) return true;
    return !m_bRunning && m_queue.empty() && (m_heap.empty() || m_heap.front().dueMs > nowMs);
}

void CVXTaskBase::Wake() {
    // Taking the lock orders the wake-up after a waiter's last look at the clock.
    std::lock_guard lock(m_mutex);
    m_cv.notify_all();
}

void CVXTaskBase::Run() {
    t_currentTask = this;
    std::unique_lock lock(m_mutex);
    m_threadId = vxthread_selfid();
    m_cv.notify_all();
    for (;;) {
        vx::TaskCall fn;
        while (!m_bStop) {
            if (!m_queue.empty()) {
                fn = std::move(m_queue.front());
                m_queue.pop_front();
                break;
            }
            const vx::Clock& clock = vx::GetClock();
            if (!m_heap.empty() && m_heap.front().dueMs <= clock.MonotonicMs()) {
                fn = HeapTake(0);
                break;
            }
            std::optional<uint64_t> wait;
            if (!m_heap.empty()) wait = clock.RealWaitMs(m_heap.front().dueMs);
            if (wait) {
                m_cv.wait_for(lock, std::chrono::milliseconds(*wait));
            } else {
                m_cv.wait(lock);
            }
        }
        if (m_bStop) break;
        m_bRunning = true;
        lock.unlock();
        fn();
        fn = nullptr;
        lock.lock();
        m_bRunning = false;
        ++g_activity;
    }
    t_currentTask = nullptr;
}
