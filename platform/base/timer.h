// Timers of the base library: `OnTimer(id)` runs on the owner's task thread, once or every
// period, timed by the injectable clock. Setting an id again replaces its timer. Set, kill and
// IsTimerSet may be called on any thread; each costs O(log n) in the owner's timers. The owner is
// destroyed on its task (or once that task's thread has ended, and before the task object goes):
// debug builds abort otherwise.
#pragma once

#include <cstdint>

class CVXTaskBase;

class CVXTimer {
public:
    // `reserved` is the base library's (always 0 here); a null task means the creating thread's task,
    // or, when that thread has none, the task of the thread that first sets a timer.
    CVXTimer(int reserved, CVXTaskBase* task);
    virtual ~CVXTimer();
    CVXTimer(const CVXTimer&) = delete;
    CVXTimer& operator=(const CVXTimer&) = delete;

    // once 1: fires once after `ms`; 0: every `ms`. False without a task.
    bool SetTimer(uint32_t ms, uint32_t id, int once);
    // id -1 kills every timer of this owner.
    void KillTimer(int id);
    bool IsTimerSet(uint32_t id) const;

    virtual void OnTimer(uint32_t id) = 0;

    struct Control;

private:
    Control* m_pControl;  // outlives this object while a call the task already took may reach it
};
