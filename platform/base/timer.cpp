#include "platform/base/timer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
    // Calls the task took from its heap before their timer was cancelled or replaced: each will
    // still look at this control once. The control is freed when the owner is gone and none is left.
    uint32_t strays = 0;

    // Both called with the mutex held.
    void Schedule(uint32_t id, Entry& e);
    void Cancel(const Entry& e) {
        if (!task->CancelAt(e.handle)) ++strays;
    }
    static void Fire(Control* ctl, uint32_t id, uint32_t generation);
};

void CVXTimer::Control::Schedule(uint32_t id, Entry& e) {
    // Small enough for the task to keep inline: no allocation per timer.
    Control* self = this;
    const uint32_t generation = e.generation;
    e.handle = task->PostAt(e.dueMs, [self, id, generation] { Fire(self, id, generation); });
}

void CVXTimer::Control::Fire(Control* ctl, uint32_t id, uint32_t generation) {
    CVXTimer* owner;
    {
        std::unique_lock lock(ctl->Mutex());
        Entry* e = ctl->timers.Find(id);
        if (!e || e->generation != generation) {
            // A stray: its timer was cancelled or replaced after the task took it.
            const bool last = --ctl->strays == 0 && !ctl->owner;
            lock.unlock();
            if (last) delete ctl;
            return;
        }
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
    // `ctl` may be gone once OnTimer returns: the owner may destroy itself in it.
    owner->OnTimer(id);
}

CVXTimer::CVXTimer(int, CVXTaskBase* task) : m_pControl(new Control) {
    m_pControl->owner = this;
    m_pControl->task = task ? task : CVXTaskBase::GetCurrentTask();
}

CVXTimer::~CVXTimer() {
    Control* ctl = m_pControl;
    bool free;
    {
        std::lock_guard lock(ctl->Mutex());
        if (ctl->task) ctl->timers.ForEach([ctl](Entry& e) { ctl->Cancel(e); });
        ctl->timers.Clear();
        ctl->owner = nullptr;
        free = ctl->strays == 0;
    }
    // Otherwise the last stray call frees it.
    if (free) delete ctl;
}

bool CVXTimer::SetTimer(uint32_t ms, uint32_t id, int once) {
    Control& ctl = *m_pControl;
    std::lock_guard lock(ctl.Mutex());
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
