/*
 * Backs the global new and delete forms below with malloc and free, adding each block to a
 * process-wide total and to the calling thread's innermost scope. A scope makes its own stats
 * current, then folds them into the enclosing one when it ends, so scopes must end in reverse
 * order on the thread that made them.
 */
#include "platform/base/testing/alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vx::testing {
namespace {

thread_local AllocStats* t_pStats = nullptr;
std::atomic<size_t> g_liveBytes{0};

void* Allocate(size_t size) {
    // malloc(0) may return null, which would look like exhaustion here.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    // Counts the usable size, which can exceed `size`, because Free can read that same figure back
    // from the pointer alone.
    g_liveBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    if (AllocStats* s = t_pStats) {
        ++s->count;
        s->bytes += size;
        if (size > s->largest) s->largest = size;
    }
    return p;
}

void Free(void* p) noexcept {
    if (!p) return;
    // Must precede the free, after which the block cannot be queried.
    g_liveBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

AllocCounter::AllocCounter() : m_pOuter(t_pStats) { t_pStats = &m_stats; }

AllocCounter::~AllocCounter() {
    // With 2 allocations outside and 3 inside, the outer count reads 2 until here, then 5.
    if (m_pOuter) {
        m_pOuter->count += m_stats.count;
        m_pOuter->bytes += m_stats.bytes;
        if (m_stats.largest > m_pOuter->largest) m_pOuter->largest = m_stats.largest;
    }
    t_pStats = m_pOuter;
}

size_t LiveBytes() { return g_liveBytes.load(std::memory_order_relaxed); }

}  // namespace vx::testing

void* operator new(size_t size) { return vx::testing::Allocate(size); }
void* operator new[](size_t size) { return vx::testing::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving this noexcept function would terminate the process.
    try {
        return vx::testing::Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { vx::testing::Free(p); }
void operator delete[](void* p) noexcept { vx::testing::Free(p); }
void operator delete(void* p, size_t) noexcept { vx::testing::Free(p); }
void operator delete[](void* p, size_t) noexcept { vx::testing::Free(p); }
