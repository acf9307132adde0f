#include "platform/base/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/task.h"

namespace vx {
namespace {

class SystemClock : public Clock {
public:
    uint64_t MonotonicMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    int64_t WallMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::optional<uint64_t> RealWaitMs(uint64_t dueMs) const override {
        const uint64_t now = MonotonicMs();
        return dueMs > now ? dueMs - now : 0;
    }
};

// Never destroyed: task threads still read the clock while the process exits.
Clock& SystemClockInstance() {
    static Clock* const clock = new SystemClock;
    return *clock;
}
std::atomic<Clock*> g_clock{nullptr};  // null: the system clock
std::atomic<vx_regulartime_fn> g_regularHook{nullptr};

void WakeAllTasks() {
    ForEachTask([](CVXTaskBase& t) { t.Wake(); });
}

// Waits for a moment in which no task has anything left to run at `nowMs`. A pass counts only when
// no task queued or finished work while it looked, so work handed from task to task is not missed.
void WaitForQuiet(uint64_t nowMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const uint64_t before = TaskActivity();
        bool idle = true;
        ForEachTask([&](CVXTaskBase& t) { idle = idle && t.IsIdleAt(nowMs); });
        if (idle && before == TaskActivity()) return;
        if (std::chrono::steady_clock::now() > giveUp) {
            vxsyslog(VXLOG_ERROR, "base.clock", __LINE__, "Advance: tasks still busy after 30 s");
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace

Clock& GetClock() {
    Clock* clock = g_clock.load();
    return clock ? *clock : SystemClockInstance();
}

void SetClock(Clock* clock) {
    g_clock = clock;
    WakeAllTasks();
}

ManualClock::ManualClock(uint64_t monotonicMs, int64_t wallMs)
    : m_now(monotonicMs), m_start(monotonicMs), m_wallBase(wallMs) {}

void ManualClock::Advance(uint64_t ms) {
    const uint64_t target = m_now.load() + ms;
    WaitForQuiet(m_now.load());
    for (;;) {
        std::optional<uint64_t> next;
        ForEachTask([&](CVXTaskBase& t) {
            auto due = t.NextDueMs();
            if (due && (!next || *due < *next)) next = due;
        });
        if (!next || *next > target) break;
        if (*next > m_now.load()) m_now = *next;
        WakeAllTasks();
        WaitForQuiet(m_now.load());
    }
    m_now = target;
    WakeAllTasks();
    WaitForQuiet(target);
}

}  // namespace vx

uint32_t GetTickCount() { return static_cast<uint32_t>(vx::GetClock().MonotonicMs()); }

uint32_t vx_time() { return static_cast<uint32_t>(vx::GetClock().WallMs() / 1000); }

void sysregulartime_hook(vx_regulartime_fn hook) { vx::g_regularHook = hook; }

uint32_t vx_regulartime() {
    vx_regulartime_fn hook = vx::g_regularHook.load();
    return hook ? hook() : vx_time();
}
