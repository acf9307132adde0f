// Counts heap allocations for tests and benchmarks: a replacement of the global operator new that
// records, per thread, how many allocations a scope made and the largest one, and, for the whole
// process, the bytes live. Linking `nex_alloc_counter` installs it. Thread-safe.
#pragma once

#include <cstddef>

namespace vx::testing {

struct AllocStats {
    size_t count = 0;    // allocations made
    size_t bytes = 0;    // bytes asked for in total
    size_t largest = 0;  // the largest single allocation
};

// Records the allocations of the calling thread while it lives; scopes nest.
class AllocCounter {
public:
    AllocCounter();
    ~AllocCounter();
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;

    const AllocStats& Stats() const { return m_stats; }

private:
    AllocStats m_stats;
    AllocStats* m_pOuter;
};

// Bytes allocated through operator new and not yet freed, in the whole process.
size_t LiveBytes();

}  // namespace vx::testing
