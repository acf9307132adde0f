// The one clock of the system. Monotonic milliseconds drive timers, delayed tasks and time-outs;
// wall time drives message times. Production reads the system clocks; tests install a
// `ManualClock` and advance it, so long timers take no real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace vx {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t MonotonicMs() const = 0;
    virtual int64_t WallMs() const = 0;
    // How long a task may sleep in real time before `dueMs` is reached; nullopt means "until woken"
    // (a manual clock wakes the tasks itself when it moves).
    virtual std::optional<uint64_t> RealWaitMs(uint64_t dueMs) const = 0;
};

// The installed clock (the system clock unless a test installed another).
Clock& GetClock();
// Installs a clock; null restores the system clock. Install before any task starts.
void SetClock(Clock* clock);

class ManualClock : public Clock {
public:
    // Fixed readings; wall time defaults to 2026-01-01T00:00:00Z.
    explicit ManualClock(uint64_t monotonicMs = 1000, int64_t wallMs = 1767225600000LL);
    uint64_t MonotonicMs() const override { return m_now.load(); }
    int64_t WallMs() const override { return m_wallBase + static_cast<int64_t>(m_now.load() - m_start); }
    std::optional<uint64_t> RealWaitMs(uint64_t) const override { return std::nullopt; }

    // Moves time forward by `ms`, stepping to each due timer or delayed call on every task in
    // order, and returns only when every task has run what fell due and gone idle.
    void Advance(uint64_t ms);

private:
    std::atomic<uint64_t> m_now;
    const uint64_t m_start;
    const int64_t m_wallBase;
};

// Installs a manual clock for the lifetime of the guard.
class ScopedManualClock {
public:
    ScopedManualClock() { SetClock(&m_clock); }
    ~ScopedManualClock() { SetClock(nullptr); }
    ManualClock& operator*() { return m_clock; }
    ManualClock* operator->() { return &m_clock; }

private:
    ManualClock m_clock;
};

}  // namespace vx

// Milliseconds of the monotonic clock as a 32-bit count that wraps, as the host's tick count does.
uint32_t GetTickCount();
// Wall time in seconds since 1970.
uint32_t vx_time();

// The regular-time hook: a function that gives the time the system should consider current
// (the server's view once signed in). `vx_regulartime` answers through it, else `vx_time`.
using vx_regulartime_fn = uint32_t (*)();
void sysregulartime_hook(vx_regulartime_fn hook);
uint32_t vx_regulartime();
