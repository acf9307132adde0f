// Posting: one producer posts calls with a 40-byte capture to a task thread and waits until all
// ran. The peer is io_context::post to a thread running the io_context.
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "bench/bench_check.h"
#include "platform/base/task.h"

namespace {

constexpr int kPosts = 100'000;

// 40 bytes of captured state, summed by the consumer so both sides can be compared.
struct Payload {
    std::array<uint64_t, 3> words;
    std::atomic<uint64_t>* sum;
    std::atomic<int>* done;
};
static_assert(sizeof(Payload) == 40);

uint64_t Expected() {
    uint64_t sum = 0;
    for (int i = 0; i < kPosts; ++i) sum += 3ull * i + 3;
    return sum;
}

template <typename PostFn>
uint64_t Run(PostFn&& post) {
    std::atomic<uint64_t> sum{0};
    std::atomic<int> done{0};
    for (int i = 0; i < kPosts; ++i) {
        const uint64_t v = static_cast<uint64_t>(i);
        Payload p{{v, v + 1, v + 2}, &sum, &done};
        post([p] {
            p.sum->fetch_add(p.words[0] + p.words[1] + p.words[2], std::memory_order_relaxed);
            p.done->fetch_add(1, std::memory_order_release);
        });
    }
    while (done.load(std::memory_order_acquire) != kPosts) std::this_thread::yield();
    return sum.load();
}

void BM_Post_Nex(benchmark::State& state) {
    CVXTaskIO task("Posts", 10, 1);
    task.Start();
    auto post = [&task](auto&& fn) { task.Post(std::move(fn)); };
    if (!nexbench::Agree(state, Run(post) == Expected(), "sum of the calls")) return;
    for (auto _ : state) benchmark::DoNotOptimize(Run(post));
    state.SetItemsProcessed(state.iterations() * kPosts);
}

void BM_Post_Asio(benchmark::State& state) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    auto post = [&io](auto&& fn) { boost::asio::post(io, std::move(fn)); };
    if (nexbench::Agree(state, Run(post) == Expected(), "sum of the calls")) {
        for (auto _ : state) benchmark::DoNotOptimize(Run(post));
        state.SetItemsProcessed(state.iterations() * kPosts);
    }
    guard.reset();
    runner.join();
}

}  // namespace

BENCHMARK(BM_Post_Nex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Post_Asio)->Unit(benchmark::kMillisecond)->UseRealTime();
