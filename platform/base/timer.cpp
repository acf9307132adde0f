#include "platform/base/timer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/task.h"

namespace {

struct Entry {
    uint64_t handle = 0;
    uint64_t dueMs = 0;
    uint32_t periodMs = 0;
    uint32_t generation = 0;
    bool once = false;
};

// The owner's timers by id. Most owners have one, so the first lives inline and a map is made
// only for the others.
class TimerTable {
public:
    Entry* Find(uint32_t id) {
        if (m_first && m_firstId == id) return &*m_first;
        if (!m_pRest) return nullptr;
        auto it = m_pRest->find(id);
        return it == m_pRest->end() ? nullptr : &it->second;
    }
    Entry& Put(uint32_t id, const Entry& e) {
        if (Entry* found = Find(id)) return *found = e;
        if (!m_first) {
            m_firstId = id;
            return m_first.emplace(e);
        }
        if (!m_pRest) m_pRest = std::make_unique<std::map<uint32_t, Entry>>();
        return m_pRest->emplace(id, e).first->second;
    }
    void Erase(uint32_t id) {
        if (m_first && m_firstId == id) {
            m_first.reset();
        } else if (m_pRest) {
            m_pRest->erase(id);
        }
    }
    template <typename Fn>
    void ForEach(Fn&& fn) {
        if (m_first) fn(*m_first);
        if (m_pRest) {
            for (auto& [id, e] : *m_pRest) fn(e);
        }
    }
    void Clear() {
        m_first.reset();
        m_pRest.reset();
    }

private:
    uint32_t m_firstId = 0;
    std::optional<Entry> m_first;
    std::unique_ptr<std::map<uint32_t, Entry>> m_pRest;
};

// The owners' locks, shared out by address: an owner holds its lock only briefly and never two at
// once, and a timer costs the lock's size otherwise.
std::mutex& LockOf(const void* control) {
    static auto* locks = new std::mutex[64];  // never destroyed: timers may fire until the process ends
    return locks[(reinterpret_cast<uintptr_t>(control) >> 6) % 64];
}

}  // namespace

struct CVXTimer::Control {
    std::mutex& Mutex() const { return LockOf(this); }
    CVXTimer* owner;
    CVXTaskBase* task;
    TimerTable timers;
    uint32_t nextGeneration = 1;
    // One reference for the owner and one for every call the task holds, run or not: a call that is
    // cancelled, taken but not yet run, or dropped by a stopping task gives its reference back when
    // it is destroyed, so the control outlives every call that may still look at it.
    std::atomic<uint32_t> refs{1};

    static void Release(Control* ctl) {
        if (ctl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ctl;
    }

    // Both called with the mutex held.
    void Schedule(uint32_t id, Entry& e);
    void Cancel(const Entry& e) { task->CancelAt(e.handle); }
    static void Fire(Control* ctl, uint32_t id, uint32_t generation);
};

namespace {

// A timer's call as the task keeps it: small enough to stay inline, and holding its reference.
class TimerCall {
public:
    TimerCall(CVXTimer::Control* ctl, uint32_t id, uint32_t generation)
        : m_pCtl(ctl), m_id(id), m_generation(generation) {}
    TimerCall(TimerCall&& o) noexcept
        : m_pCtl(std::exchange(o.m_pCtl, nullptr)), m_id(o.m_id), m_generation(o.m_generation) {}
    TimerCall& operator=(TimerCall&&) = delete;
    ~TimerCall() {
        if (m_pCtl) CVXTimer::Control::Release(m_pCtl);
    }
    void operator()() { CVXTimer::Control::Fire(m_pCtl, m_id, m_generation); }

private:
    CVXTimer::Control* m_pCtl;
    uint32_t m_id;
    uint32_t m_generation;
};
static_assert(sizeof(TimerCall) <= 16);

}  // namespace

void CVXTimer::Control::Schedule(uint32_t id, Entry& e) {
    refs.fetch_add(1, std::memory_order_relaxed);
    e.handle = task->PostAt(e.dueMs, TimerCall(this, id, e.generation));
}

void CVXTimer::Control::Fire(Control* ctl, uint32_t id, uint32_t generation) {
    CVXTimer* owner;
    {
        std::lock_guard lock(ctl->Mutex());
        Entry* e = ctl->timers.Find(id);
        // A stray: its timer was cancelled or replaced after the task took it.
        if (!e || e->generation != generation || !ctl->owner) return;
        owner = ctl->owner;
        if (e->once) {
            ctl->timers.Erase(id);
        } else {
            // Keep the period's rhythm from the due time, not from when this call ran.
            uint64_t next = e->dueMs + e->periodMs;
            const uint64_t now = vx::GetClock().MonotonicMs();
            if (next + e->periodMs <= now) next = now + e->periodMs;
            e->dueMs = next;
            ctl->Schedule(id, *e);
        }
    }
    // The owner may destroy itself in OnTimer; this call's reference keeps `ctl` alive meanwhile.
    owner->OnTimer(id);
}

CVXTimer::CVXTimer(int, CVXTaskBase* task) : m_pControl(new Control) {
    m_pControl->owner = this;
    m_pControl->task = task ? task : CVXTaskBase::GetCurrentTask();
}

CVXTimer::~CVXTimer() {
    Control* ctl = m_pControl;
    {
        std::lock_guard lock(ctl->Mutex());
        if (ctl->task) ctl->timers.ForEach([ctl](Entry& e) { ctl->Cancel(e); });
        ctl->timers.Clear();
        ctl->owner = nullptr;
    }
    Control::Release(ctl);
}

bool CVXTimer::SetTimer(uint32_t ms, uint32_t id, int once) {
    Control& ctl = *m_pControl;
    std::lock_guard lock(ctl.Mutex());
    // An owner made before any task ran (at start-up) takes the task of its first SetTimer.
    if (!ctl.task) ctl.task = CVXTaskBase::GetCurrentTask();
    if (!ctl.task) {
        vxsyslog(VXLOG_ERROR, "base.timer", __LINE__, "SetTimer(%u) without a task", id);
        return false;
    }
    if (Entry* old = ctl.timers.Find(id)) ctl.Cancel(*old);
    const uint32_t period = ms == 0 && !once ? 1 : ms;  // a zero period would spin without end
    Entry& e = ctl.timers.Put(
        id, Entry{0, vx::GetClock().MonotonicMs() + period, period, ctl.nextGeneration++, once != 0});
    ctl.Schedule(id, e);
    return true;
}

void CVXTimer::KillTimer(int id) {
    Control& ctl = *m_pControl;
    std::lock_guard lock(ctl.Mutex());
    if (!ctl.task) return;
    if (id == -1) {
        ctl.timers.ForEach([&ctl](Entry& e) { ctl.Cancel(e); });
        ctl.timers.Clear();
        return;
    }
    if (Entry* e = ctl.timers.Find(static_cast<uint32_t>(id))) {
        ctl.Cancel(*e);
        ctl.timers.Erase(static_cast<uint32_t>(id));
    }
}

bool CVXTimer::IsTimerSet(uint32_t id) const {
    std::lock_guard lock(m_pControl->Mutex());
    return m_pControl->timers.Find(id) != nullptr;
}
