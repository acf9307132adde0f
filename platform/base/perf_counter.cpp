/*
 * Supplies the system's nanosecond counter and lets another take its place. The pointer is swapped
 * atomically and the counter is not owned, so an installed one must outlive its use.
 */
#include "platform/base/perf_counter.h"

#include <time.h>

#include <atomic>

namespace vx {
namespace {

class SystemPerfCounter final : public PerfCounter {
public:
    bool Frequency(int64_t* hz) const override {
        *hz = 1000000000;
        return true;
    }
    bool Counter(int64_t* ticks) const override {
        timespec ts{};
        if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) return false;
        *ticks = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        return true;
    }
};

SystemPerfCounter g_system;
std::atomic<PerfCounter*> g_counter{&g_system};

}  // namespace

PerfCounter& GetPerfCounter() { return *g_counter.load(std::memory_order_acquire); }

void SetPerfCounter(PerfCounter* counter) {
    // Release pairs with the acquire in GetPerfCounter, so a reader sees the counter's earlier
    // setup.
    g_counter.store(counter ? counter : &g_system, std::memory_order_release);
}

}  // namespace vx
