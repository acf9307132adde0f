// Threads, events, locks and sleeps of the base library, over the standard library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

using vxthread_t = struct vxthread_impl*;
using vxevent_t = struct vxevent_impl*;
using vxlock_t = std::mutex;

// The waiting time that means "forever".
inline constexpr uint64_t kVxWaitForever = ~0ULL;

// Starts a thread running fn(arg); null when it cannot start.
vxthread_t vxthread_create(void (*fn)(void*), void* arg);
// Joins the thread and frees its handle.
void vxthread_waitfor(vxthread_t thread);
// A standard thread cannot be killed: detaches it and frees the handle.
void vxthread_terminate(vxthread_t thread);
// A small number naming the calling thread; never 0.
uint64_t vxthread_selfid();

// manualReset 0: a successful wait resets the event. initialState 1: created signalled.
vxevent_t vxevent_create(int manualReset, int initialState);
void vxevent_signal(vxevent_t event);
void vxevent_reset(vxevent_t event);
// Waits up to `ms` real milliseconds (kVxWaitForever: no limit); true when signalled.
bool vxevent_timedwait(vxevent_t event, uint64_t ms);
void vxevent_destroy(vxevent_t event);

void vxlock_init(vxlock_t* lock);
void vxlock_lock(vxlock_t* lock);
void vxlock_unlock(vxlock_t* lock);

void vx_msleep(uint32_t ms);

// The event holder of synchronous calls: owns an auto-reset event created unsignalled.
class CVXEvent {
public:
    CVXEvent() : m_event(vxevent_create(0, 0)) {}
    ~CVXEvent() { vxevent_destroy(m_event); }
    CVXEvent(const CVXEvent&) = delete;
    CVXEvent& operator=(const CVXEvent&) = delete;

    void Signal() { vxevent_signal(m_event); }
    bool Wait(uint64_t ms = kVxWaitForever) { return vxevent_timedwait(m_event, ms); }

private:
    vxevent_t m_event;
};
