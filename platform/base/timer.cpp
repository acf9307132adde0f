#include "platform/base/timer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

struct CVXTimer::Control {
    CVXTimer* owner;
    // Set once, by the constructor or the first SetTimer; the records below are guarded by its lock.
    std::atomic<CVXTaskBase*> task;
    TimerTable timers;
    uint32_t nextGeneration = 1;
    // One reference for the owner and one for every call the task holds, run or not: a call that is
    // cancelled, taken but not yet run, or dropped by a stopping task gives its reference back when
    // it is destroyed, so the control outlives every call that may still look at it.
    std::atomic<uint32_t> refs{1};

    static void Release(Control* ctl) {
        if (ctl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete ctl;
    }

    // The task; an owner made without one takes the calling thread's, the first setter's winning.
    CVXTaskBase* TaskForSet() {
        CVXTaskBase* current = task.load(std::memory_order_acquire);
        if (current) return current;
        CVXTaskBase* mine = CVXTaskBase::GetCurrentTask();
        if (!mine) return nullptr;
        return task.compare_exchange_strong(current, mine, std::memory_order_acq_rel) ? mine : current;
    }

    static std::mutex& LockOf(CVXTaskBase& t) { return t.m_mutex; }
    static void Wake(CVXTaskBase& t) { t.m_cv.notify_all(); }
    // Both called with the task's lock held. A timer's call only gives back its reference when
    // destroyed, so a cancelled one is destroyed there and then.
    void Schedule(CVXTaskBase& t, uint32_t id, Entry& e, bool& wake);
    static void Cancel(CVXTaskBase& t, const Entry& e) { t.TakeDelayed(e.handle); }
    static void Fire(Control* ctl, uint32_t id, uint32_t generation);
    // Debug builds: an owner destroyed off its task while that task's thread runs aborts with a log
    // line, since the thread may be inside its OnTimer with the owner's members already gone.
    static void CheckDestroyedOnTask(CVXTaskBase& t);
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

void CVXTimer::Control::Schedule(CVXTaskBase& t, uint32_t id, Entry& e, bool& wake) {
    refs.fetch_add(1, std::memory_order_relaxed);
    e.handle = t.PlaceDelayed(e.dueMs, TimerCall(this, id, e.generation), wake);
}

void CVXTimer::Control::Fire(Control* ctl, uint32_t id, uint32_t generation) {
    CVXTaskBase& t = *ctl->task.load(std::memory_order_acquire);  // the task running this call
    CVXTimer* owner;
    {
        std::lock_guard lock(Control::LockOf(t));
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
            bool wake = false;  // this thread looks at the heap again once the call returns
            ctl->Schedule(t, id, *e, wake);
        }
    }
    // The owner may destroy itself in OnTimer; this call's reference keeps `ctl` alive meanwhile.
    owner->OnTimer(id);
}

void CVXTimer::Control::CheckDestroyedOnTask(CVXTaskBase& t) {
#ifndef NDEBUG
    if (CVXTaskBase::GetCurrentTask() == &t) return;
    bool threadRuns;
    {
        std::lock_guard lock(LockOf(t));
        threadRuns = t.m_bStarted;
    }
    if (!threadRuns) return;
    vxsyslog(VXLOG_ERROR, "base.timer", __LINE__, "a timer owner destroyed off its task \"%s\"",
             t.GetName().c_str());
    std::abort();
#else
    (void)t;
#endif
}

CVXTimer::CVXTimer(int, CVXTaskBase* task) : m_pControl(new Control) {
    m_pControl->owner = this;
    m_pControl->task.store(task ? task : CVXTaskBase::GetCurrentTask(), std::memory_order_relaxed);
}

CVXTimer::~CVXTimer() {
    Control* ctl = m_pControl;
    if (CVXTaskBase* t = ctl->task.load(std::memory_order_acquire)) Control::CheckDestroyedOnTask(*t);
    // With no call left on the task (all ran, were killed or dropped) nothing else can reach the
    // records, so they go without taking the task's lock.
    if (ctl->refs.load(std::memory_order_acquire) != 1) {
        CVXTaskBase& t = *ctl->task.load(std::memory_order_acquire);
        std::lock_guard lock(Control::LockOf(t));
        ctl->timers.ForEach([&t](Entry& e) { Control::Cancel(t, e); });
        ctl->timers.Clear();
        ctl->owner = nullptr;
    }
    Control::Release(ctl);
}

bool CVXTimer::SetTimer(uint32_t ms, uint32_t id, int once) {
    Control& ctl = *m_pControl;
    CVXTaskBase* t = ctl.TaskForSet();
    if (!t) {
        vxsyslog(VXLOG_ERROR, "base.timer", __LINE__, "SetTimer(%u) without a task", id);
        return false;
    }
    const uint32_t period = ms == 0 && !once ? 1 : ms;  // a zero period would spin without end
    const uint64_t due = vx::GetClock().MonotonicMs() + period;
    bool wake = false;
    {
        std::lock_guard lock(Control::LockOf(*t));
        if (Entry* old = ctl.timers.Find(id)) Control::Cancel(*t, *old);
        Entry& e = ctl.timers.Put(id, Entry{0, due, period, ctl.nextGeneration++, once != 0});
        ctl.Schedule(*t, id, e, wake);
    }
    if (wake) Control::Wake(*t);
    return true;
}

void CVXTimer::KillTimer(int id) {
    Control& ctl = *m_pControl;
    CVXTaskBase* t = ctl.task.load(std::memory_order_acquire);
    if (!t) return;
    std::lock_guard lock(Control::LockOf(*t));
    if (id == -1) {
        ctl.timers.ForEach([t](Entry& e) { Control::Cancel(*t, e); });
        ctl.timers.Clear();
        return;
    }
    if (Entry* e = ctl.timers.Find(static_cast<uint32_t>(id))) {
        Control::Cancel(*t, *e);
        ctl.timers.Erase(static_cast<uint32_t>(id));
    }
}

bool CVXTimer::IsTimerSet(uint32_t id) const {
    CVXTaskBase* t = m_pControl->task.load(std::memory_order_acquire);
    if (!t) return false;  // nothing was ever set
    std::lock_guard lock(Control::LockOf(*t));
    return m_pControl->timers.Find(id) != nullptr;
}
