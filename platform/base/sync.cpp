/*
 * Wraps standard threads, mutexes and condition variables behind plain handles. An event is a flag
 * guarded by its own mutex: signalling sets it and wakes the waiters, and a successful wait clears
 * it unless the event is manual-reset. The thread and event functions accept a null handle and do
 * nothing.
 */
#include "platform/base/sync.h"

#include <atomic>
#include <chrono>
#include <thread>

struct vxthread_impl {
    std::thread thread;
};

struct vxevent_impl {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool manualReset = false;
};

vxthread_t vxthread_create(void (*fn)(void*), void* arg) {
    if (!fn) return nullptr;
    auto* t = new vxthread_impl;
    t->thread = std::thread(fn, arg);
    return t;
}

void vxthread_waitfor(vxthread_t thread) {
    if (!thread) return;
    if (thread->thread.joinable()) thread->thread.join();
    delete thread;
}

void vxthread_terminate(vxthread_t thread) {
    if (!thread) return;
    if (thread->thread.joinable()) thread->thread.detach();
    delete thread;
}

uint64_t vxthread_selfid() {
    static std::atomic<uint64_t> next{1};
    // Numbers are given out in the order threads first ask, starting at 1, and stay fixed for the
    // thread's life.
    thread_local const uint64_t id = next.fetch_add(1);
    return id;
}

vxevent_t vxevent_create(int manualReset, int initialState) {
    auto* e = new vxevent_impl;
    e->manualReset = manualReset != 0;
    e->signalled = initialState != 0;
    return e;
}

void vxevent_signal(vxevent_t event) {
    if (!event) return;
    // Notify under the lock: a waiter that wakes may destroy the event as soon as it is released.
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    // All waiters wake, but with auto-reset the first to take the lock clears the flag and the
    // others go on waiting.
    event->cv.notify_all();
}

void vxevent_reset(vxevent_t event) {
    if (!event) return;
    std::lock_guard lock(event->mutex);
    event->signalled = false;
}

bool vxevent_timedwait(vxevent_t event, uint64_t ms) {
    if (!event) return false;
    std::unique_lock lock(event->mutex);
    auto ready = [event] { return event->signalled; };
    // Handled apart because the all-ones value would become -1 in the signed millisecond type and
    // end the wait at once.
    if (ms == kVxWaitForever) {
        event->cv.wait(lock, ready);
    } else if (!event->cv.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
        return false;
    }
    if (!event->manualReset) event->signalled = false;
    return true;
}

void vxevent_destroy(vxevent_t event) { delete event; }

// The mutex is ready once constructed, so there is nothing to set up.
void vxlock_init(vxlock_t*) {}
void vxlock_lock(vxlock_t* lock) { lock->lock(); }
void vxlock_unlock(vxlock_t* lock) { lock->unlock(); }

void vx_msleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
