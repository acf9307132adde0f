#include "platform/base/timer.h"

#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/task.h"

struct CVXTimer::Control {
    struct Entry {
        uint64_t handle;
        uint32_t periodMs;
        bool once;
        uint64_t generation;
    };
    std::mutex mutex;
    CVXTimer* owner;
    CVXTaskBase* task;
    std::map<uint32_t, Entry> timers;
    uint64_t nextGeneration = 1;
};

namespace {

void Schedule(const std::shared_ptr<CVXTimer::Control>& ctl, uint32_t id, uint64_t dueMs,
              uint64_t generation);

void Fire(const std::weak_ptr<CVXTimer::Control>& weak, uint32_t id, uint64_t dueMs, uint64_t generation) {
    auto ctl = weak.lock();
    if (!ctl) return;
    CVXTimer* owner;
    {
        std::lock_guard lock(ctl->mutex);
        auto it = ctl->timers.find(id);
        if (!ctl->owner || it == ctl->timers.end() || it->second.generation != generation) return;
        owner = ctl->owner;
        if (it->second.once) {
            ctl->timers.erase(it);
        } else {
            // Keep the period's rhythm from the due time, not from when this call ran.
            uint64_t next = dueMs + it->second.periodMs;
            const uint64_t now = vx::GetClock().MonotonicMs();
            if (next + it->second.periodMs <= now) next = now + it->second.periodMs;
            Schedule(ctl, id, next, generation);
        }
    }
    owner->OnTimer(id);
}

// Called with ctl->mutex held.
void Schedule(const std::shared_ptr<CVXTimer::Control>& ctl, uint32_t id, uint64_t dueMs,
              uint64_t generation) {
    std::weak_ptr<CVXTimer::Control> weak = ctl;
    ctl->timers[id].handle =
        ctl->task->PostAt(dueMs, [weak, id, dueMs, generation] { Fire(weak, id, dueMs, generation); });
}

}  // namespace

CVXTimer::CVXTimer(int, CVXTaskBase* task) : m_pControl(std::make_shared<Control>()) {
    m_pControl->owner = this;
    m_pControl->task = task ? task : CVXTaskBase::GetCurrentTask();
}

CVXTimer::~CVXTimer() {
    KillTimer(-1);
    std::lock_guard lock(m_pControl->mutex);
    m_pControl->owner = nullptr;
}

bool CVXTimer::SetTimer(uint32_t ms, uint32_t id, int once) {
    std::lock_guard lock(m_pControl->mutex);
    Control& ctl = *m_pControl;
    if (!ctl.task) {
        vxsyslog(VXLOG_ERROR, "base.timer", __LINE__, "SetTimer(%u) without a task", id);
        return false;
    }
    auto it = ctl.timers.find(id);
    if (it != ctl.timers.end()) ctl.task->CancelAt(it->second.handle);
    const uint32_t period = ms == 0 && !once ? 1 : ms;  // a zero period would spin without end
    const uint64_t generation = ctl.nextGeneration++;
    ctl.timers[id] = Control::Entry{0, period, once != 0, generation};
    Schedule(m_pControl, id, vx::GetClock().MonotonicMs() + period, generation);
    return true;
}

void CVXTimer::KillTimer(int id) {
    std::lock_guard lock(m_pControl->mutex);
    Control& ctl = *m_pControl;
    for (auto it = ctl.timers.begin(); it != ctl.timers.end();) {
        if (id == -1 || it->first == static_cast<uint32_t>(id)) {
            ctl.task->CancelAt(it->second.handle);
            it = ctl.timers.erase(it);
        } else {
            ++it;
        }
    }
}

bool CVXTimer::IsTimerSet(uint32_t id) const {
    std::lock_guard lock(m_pControl->mutex);
    return m_pControl->timers.count(id) != 0;
}
