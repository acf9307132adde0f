/*
 * Keeps armed timers and pending asynchronous calls in two maps under one mutex and lets the main
 * loop run them. Arm stores an entry and posts a closure holding only its key and generation; Fire
 * looks the entry up again, schedules the next period and then calls out. Asynchronous calls take
 * the same path by serial. Callbacks run with the mutex released, so they may set or erase timers
 * themselves.
 */
#include "platform/host/mv_timer.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/com_ptr.h"
#include "platform/host/message_loop.h"

namespace {

struct Armed {
    CComPtr<IMVTimerCallback> callback;
    uint32_t periodMs;  // 0: once
    uint64_t handle;
    uint64_t generation;  // tells a stale firing from the timer that replaced it
};
using Key = std::pair<IMVTimerCallback*, uint32_t>;

std::mutex g_mutex;
// Ordered by callback, then id, so the timers of one callback lie side by side with id 0 first;
// EraseTimerCallback relies on it.
std::map<Key, Armed> g_timers;
uint64_t g_nGeneration = 0;

struct PendingCall {
    CComPtr<IMVAsyncCallback> callback;
    uint64_t handle;
};
std::map<uint64_t, PendingCall> g_asyncCalls;  // by serial, under g_mutex
uint64_t g_nAsyncSerial = 0;

void RunAsyncCall(uint64_t serial, uint32_t param) {
    CComPtr<IMVAsyncCallback> callback;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_asyncCalls.find(serial);
        // The call was erased after its closure had been posted.
        if (it == g_asyncCalls.end()) return;
        callback = std::move(it->second.callback);
        g_asyncCalls.erase(it);
    }
    callback->OnAsyncCallback(param);
}

void Fire(Key key, uint64_t generation, uint64_t dueMs);

// Under g_mutex: schedules the firing of `armed` at `dueMs` on the main loop.
bool ScheduleLocked(Key key, Armed& armed, uint64_t dueMs) {
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return false;
    const uint64_t generation = armed.generation;
    armed.handle = loop->PostAt(dueMs, [key, generation, dueMs] { Fire(key, generation, dueMs); });
    return true;
}

void Fire(Key key, uint64_t generation, uint64_t dueMs) {
    CComPtr<IMVTimerCallback> callback;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_timers.find(key);
        // A firing that Cancel was too late to stop finds its entry gone or carrying a newer
        // generation, and does nothing.
        if (it == g_timers.end() || it->second.generation != generation) return;
        // A second reference keeps the callback alive through OnTimer even if it erases its own
        // timer.
        callback = it->second.callback;
        // The next period counts from this due time, not from now, so delays do not add up: due at
        // 180000 but run at 180005, it is next due at 360000.
        if (it->second.periodMs == 0) {
            g_timers.erase(it);
        } else if (!ScheduleLocked(key, it->second, dueMs + it->second.periodMs)) {
            g_timers.erase(it);
        }
    }
    callback->OnTimer(key.second);
}

HRESULT Arm(uint32_t ms, IMVTimerCallback* callback, uint32_t id, uint32_t periodMs) {
    if (!callback) return E_POINTER;
    std::lock_guard lock(g_mutex);
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return E_FAIL;
    const Key key{callback, id};
    if (auto it = g_timers.find(key); it != g_timers.end()) loop->Cancel(it->second.handle);
    Armed& armed = g_timers[key];
    // The new generation disowns a firing of the replaced timer that is already under way.
    armed = Armed{callback, periodMs, 0, ++g_nGeneration};
    ScheduleLocked(key, armed, vx::GetClock().MonotonicMs() + ms);
    return S_OK;
}

}  // namespace

HRESULT MVTimer::SetTimeout(uint32_t ms, IMVTimerCallback* callback, uint32_t id) {
    return Arm(ms, callback, id, 0);
}

HRESULT MVTimer::SetInterval(uint32_t ms, IMVTimerCallback* callback, uint32_t id) {
    // A period of 0 would spin the loop; the host's shortest period is 1 ms.
    return Arm(ms, callback, id, ms == 0 ? 1 : ms);
}

HRESULT MVTimer::EraseTimerCallback(IMVTimerCallback* callback, uint32_t id) {
    // Declared before the lock and so destroyed after it: a last Release may run a destructor that
    // calls back into MVTimer.
    std::vector<CComPtr<IMVTimerCallback>> released;  // given back outside the lock
    std::lock_guard lock(g_mutex);
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // Id 0 names every timer of the callback, its own id-0 timer among them.
    auto it = id == 0 ? g_timers.lower_bound({callback, 0}) : g_timers.find({callback, id});
    while (it != g_timers.end() && it->first.first == callback && (id == 0 || it->first.second == id)) {
        if (loop) loop->Cancel(it->second.handle);
        released.push_back(std::move(it->second.callback));
        it = g_timers.erase(it);
    }
    return S_OK;
}

HRESULT MVTimer::SetAsyncCallback(IMVAsyncCallback* callback, uint32_t param) {
    if (!callback) return E_POINTER;
    std::lock_guard lock(g_mutex);
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    if (!loop) return E_FAIL;
    const uint64_t serial = ++g_nAsyncSerial;
    const uint64_t handle =
        loop->PostAt(vx::GetClock().MonotonicMs(), [serial, param] { RunAsyncCall(serial, param); });
    if (handle == 0) return E_FAIL;
    // Stored after posting, yet not too late: RunAsyncCall needs the mutex held here before it can
    // look the serial up.
    g_asyncCalls[serial] = PendingCall{callback, handle};
    return S_OK;
}

HRESULT MVTimer::EraseAsyncCallback(IMVAsyncCallback* callback, uint32_t) {
    std::vector<CComPtr<IMVAsyncCallback>> released;  // given back outside the lock
    std::lock_guard lock(g_mutex);
    Quillet::MessageLoop* loop = Util::Misc::GetMainThreadLoop();
    // Calls are keyed by serial, so finding those of one callback takes a walk over all of them.
    for (auto it = g_asyncCalls.begin(); it != g_asyncCalls.end();) {
        if (it->second.callback.get() != callback) {
            ++it;
            continue;
        }
        if (loop) loop->Cancel(it->second.handle);
        released.push_back(std::move(it->second.callback));
        it = g_asyncCalls.erase(it);
    }
    return S_OK;
}

void MVTimer::EraseAll() {
    // The entries are swapped out under the lock and released after it. Closures still in the loop
    // then find nothing and return.
    std::map<Key, Armed> dropped;
    std::map<uint64_t, PendingCall> droppedCalls;
    {
        std::lock_guard lock(g_mutex);
        dropped.swap(g_timers);
        droppedCalls.swap(g_asyncCalls);
    }
}

size_t MVTimer::ArmedCount() {
    std::lock_guard lock(g_mutex);
    return g_timers.size();
}
