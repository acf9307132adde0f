// What every benchmark pair shares: a check that both sides gave the same answer before anything
// is timed, and the allocation counter reported per iteration. Single-threaded use.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "platform/base/testing/alloc_counter.h"

namespace nexbench {

// Stops the benchmark with `what` when the two sides disagree; true when they agree.
inline bool Agree(benchmark::State& state, bool same, const std::string& what) {
    if (!same) state.SkipWithError(("the two sides disagree: " + what).c_str());
    return same;
}

// Counts the allocations of one call of `fn` and reports them as the counter "allocs".
template <typename Fn>
void ReportAllocs(benchmark::State& state, Fn&& fn) {
    vx::testing::AllocCounter counter;
    fn();
    state.counters["allocs"] = static_cast<double>(counter.Stats().count);
}

}  // namespace nexbench
