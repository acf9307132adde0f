// The message centre's duplicate window: the cost of one check of a key already seen, with 1k, 10k
// and 100k keys in the window; the peer is a hash set of the same keys (O(1) per lookup). Both
// must answer "seen" for every key before timing. A check first reads the tick count, which waits
// for the loads in flight, so a check cannot overlap its cache misses with the next one's the way
// back-to-back lookups in the hash set do; the second peer is the same hash set read after the tick
// count, the floor of a window that reads the clock on every check.
#include <algorithm>
#include <random>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bench/bench_check.h"
#include "core/messaging/dup_msg_window.h"
#include "platform/base/clock.h"

namespace {

using Key = std::tuple<uint64_t, uint32_t, uint16_t, uint32_t>;

struct KeyHash {
    size_t operator()(const Key& k) const {
        size_t h = std::hash<uint64_t>()(std::get<0>(k));
        h = h * 1000003u ^ std::get<1>(k);
        h = h * 1000003u ^ std::get<2>(k);
        return h * 1000003u ^ std::get<3>(k);
    }
};

std::vector<Key> Keys(size_t n) {
    std::vector<Key> keys;
    for (size_t i = 0; i < n; ++i)
        keys.emplace_back(1000 + i % 97, static_cast<uint32_t>(i * 2654435761u), static_cast<uint16_t>(i),
                          static_cast<uint32_t>(i / 97));
    return keys;
}

// The repeats in a fixed random order: in the order of arrival, neighbouring checks would share the
// cache lines of a tree's search path and flatter the ordered map the window used to keep.
std::vector<Key> Visits(std::vector<Key> keys) {
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    return keys;
}

void BM_DupWindow_Nex(benchmark::State& state) {
    const std::vector<Key> keys = Keys(static_cast<size_t>(state.range(0)));
    CDupMsgWindow window;
    for (const auto& [a, b, c, d] : keys) window.IsRepeatedMsg(a, b, c, d);
    bool all = true;
    for (const auto& [a, b, c, d] : keys) all = all && window.IsRepeatedMsg(a, b, c, d);
    if (!nexbench::Agree(state, all, "every key seen")) return;
    const std::vector<Key> visits = Visits(keys);
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b, c, d] = visits[i++ % visits.size()];
        benchmark::DoNotOptimize(window.IsRepeatedMsg(a, b, c, d));
    }
}

template <bool kReadTick>
void BM_DupWindow_HashSet(benchmark::State& state) {
    const std::vector<Key> keys = Keys(static_cast<size_t>(state.range(0)));
    std::unordered_set<Key, KeyHash> seen(keys.begin(), keys.end());
    bool all = true;
    for (const Key& key : keys) all = all && seen.count(key) != 0;
    if (!nexbench::Agree(state, all, "every key seen")) return;
    const std::vector<Key> visits = Visits(keys);
    size_t i = 0;
    for (auto _ : state) {
        if constexpr (kReadTick) benchmark::DoNotOptimize(GetTickCount());
        benchmark::DoNotOptimize(seen.count(visits[i++ % visits.size()]));
    }
}

}  // namespace

BENCHMARK(BM_DupWindow_Nex)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_DupWindow_HashSet, false)
    ->Name("BM_DupWindow_HashSet")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000);
BENCHMARK_TEMPLATE(BM_DupWindow_HashSet, true)
    ->Name("BM_DupWindow_TickHashSet")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000);
