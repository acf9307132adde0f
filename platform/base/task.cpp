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
    std::deque<std::function<void()>> dropped;
    std::unordered_map<uint64_t, std::function<void()>> droppedDelayed;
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
    droppedDelayed.swap(m_delayedFns);
    m_heap = {};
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

bool CVXTaskBase::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop) return false;
        m_queue.push_back(std::move(fn));
        ++g_activity;
    }
    m_cv.notify_all();
    return true;
}

bool CVXTaskBase::PostDelayed(std::function<void()> fn, uint32_t delayMs) {
    return PostAt(vx::GetClock().MonotonicMs() + delayMs, std::move(fn)) != 0;
}

uint64_t CVXTaskBase::PostAt(uint64_t dueMs, std::function<void()> fn) {
    uint64_t handle;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop) return 0;
        handle = m_nextHandle++;
        m_heap.push({dueMs, handle});
        m_delayedFns.emplace(handle, std::move(fn));
        ++g_activity;
    }
    m_cv.notify_all();
    return handle;
}

void CVXTaskBase::CancelAt(uint64_t handle) {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(m_mutex);
    auto it = m_delayedFns.find(handle);
    if (it == m_delayedFns.end()) return;
    dropped = std::move(it->second);
    m_delayedFns.erase(it);
    // The heap entry stays and is skipped when it comes up.
}

std::optional<uint64_t> CVXTaskBase::NextDueMs() const {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bStop || m_heap.empty()) return std::nullopt;
    return m_heap.top().dueMs;
}

bool CVXTaskBase::IsIdleAt(uint64_t nowMs) const {
    std::lock_guard lock(m_mutex);
    if (!m_bStarted || m_bStop) return true;
    return !m_bRunning && m_queue.empty() && (m_heap.empty() || m_heap.top().dueMs > nowMs);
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
        std::function<void()> fn;
        while (!m_bStop) {
            if (!m_queue.empty()) {
                fn = std::move(m_queue.front());
                m_queue.pop_front();
                break;
            }
            const vx::Clock& clock = vx::GetClock();
            if (!m_heap.empty() && m_heap.top().dueMs <= clock.MonotonicMs()) {
                const uint64_t handle = m_heap.top().handle;
                m_heap.pop();
                auto it = m_delayedFns.find(handle);
                if (it == m_delayedFns.end()) continue;  // cancelled
                fn = std::move(it->second);
                m_delayedFns.erase(it);
                break;
            }
            std::optional<uint64_t> wait;
            if (!m_heap.empty()) wait = clock.RealWaitMs(m_heap.top().dueMs);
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
