// The message centre's duplicate window: the cost of one check of a key already seen, with 1k and
// with 100k keys in the window; the peer is a hash set of the same keys (O(1) per lookup). Both
// must answer "seen" for every key before timing.
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bench/bench_check.h"
#include "core/messaging/dup_msg_window.h"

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

void BM_DupWindow_Nex(benchmark::State& state) {
    const std::vector<Key> keys = Keys(static_cast<size_t>(state.range(0)));
    CDupMsgWindow window;
    for (const auto& [a, b, c, d] : keys) window.IsRepeatedMsg(a, b, c, d);
    bool all = true;
    for (const auto& [a, b, c, d] : keys) all = all && window.IsRepeatedMsg(a, b, c, d);
    if (!nexbench::Agree(state, all, "every key seen")) return;
    size_t i = 0;
    for (auto _ : state) {
        const auto& [a, b, c, d] = keys[i++ % keys.size()];
        benchmark::DoNotOptimize(window.IsRepeatedMsg(a, b, c, d));
    }
}

void BM_DupWindow_HashSet(benchmark::State& state) {
    const std::vector<Key> keys = Keys(static_cast<size_t>(state.range(0)));
    std::unordered_set<Key, KeyHash> seen(keys.begin(), keys.end());
    bool all = true;
    for (const Key& key : keys) all = all && seen.count(key) != 0;
    if (!nexbench::Agree(state, all, "every key seen")) return;
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(seen.count(keys[i++ % keys.size()]));
}

}  // namespace

BENCHMARK(BM_DupWindow_Nex)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DupWindow_HashSet)->Arg(1000)->Arg(100000);
