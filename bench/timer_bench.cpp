// Timers: one owner with many ids set then killed, and many owners with one timer each, half of
// them killed; the peer is Boost.Asio's steady_timer with cancel.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_check.h"
#include "platform/base/task.h"
#include "platform/base/testing/run_on_task.h"
#include "platform/base/timer.h"

namespace {

constexpr uint32_t kFarMs = 3'600'000;  // never due while the benchmark runs

class NullTimer : public CVXTimer {
public:
    explicit NullTimer(CVXTaskBase* task) : CVXTimer(0, task) {}
    void OnTimer(uint32_t) override {}
};

CVXTaskBase& Task() {
    static CVXTaskIO* task = [] {
        auto* t = new CVXTaskIO("Bench", 10, 1);
        t->Start();
        return t;
    }();
    return *task;
}

// Owners are destroyed on their task, as timers require; sets and kills may come from any thread.
struct DeleteOnTask {
    CVXTaskBase* task;
    void operator()(NullTimer* timer) const {
        vx::testing::RunOnTask(*task, [timer] { delete timer; });
    }
};

void SetKillNex(NullTimer& timer, uint32_t n) {
    for (uint32_t id = 0; id < n; ++id) timer.SetTimer(kFarMs, id, 1);
    for (uint32_t id = 0; id < n; ++id) timer.KillTimer(static_cast<int>(id));
}

// Returns how many handlers ran aborted.
size_t SetKillAsio(boost::asio::io_context& io, std::vector<boost::asio::steady_timer>& timers) {
    size_t aborted = 0;
    for (auto& t : timers) {
        t.expires_after(std::chrono::milliseconds(kFarMs));
        t.async_wait([&aborted](const boost::system::error_code& ec) { aborted += ec ? 1 : 0; });
    }
    for (auto& t : timers) t.cancel();
    io.restart();
    io.poll();
    return aborted;
}

void BM_TimerSetKill_Nex(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::unique_ptr<NullTimer, DeleteOnTask> timer(new NullTimer(&Task()), DeleteOnTask{&Task()});
    SetKillNex(*timer, n);
    bool none = Task().PendingDelayed() == 0;
    for (uint32_t id = 0; id < n; ++id) none = none && !timer->IsTimerSet(id);
    if (!nexbench::Agree(state, none, "timers left after kill")) return;
    for (auto _ : state) SetKillNex(*timer, n);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_TimerSetKill_Asio(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    boost::asio::io_context io;
    std::vector<boost::asio::steady_timer> timers;
    timers.reserve(n);
    for (size_t i = 0; i < n; ++i) timers.emplace_back(io);
    if (!nexbench::Agree(state, SetKillAsio(io, timers) == n, "not every wait was cancelled")) return;
    for (auto _ : state) benchmark::DoNotOptimize(SetKillAsio(io, timers));
    state.SetItemsProcessed(state.iterations() * n);
}

constexpr size_t kOwners = 100'000;

// Waits until the task has run everything posted before, so it frees nothing while bytes are counted.
void Drain() {
    std::atomic<bool> done{false};
    Task().Post([&done] { done = true; });
    while (!done) std::this_thread::yield();
}

// Each side gets a fresh scheduler, so its heap counts in full.
struct NexOwners {
    CVXTaskIO task{"Owners", 10, 1};
    std::vector<std::unique_ptr<NullTimer>> owners;
    NexOwners() { task.Start(); }
    ~NexOwners() {
        vx::testing::RunOnTask(task, [this] { owners.clear(); });
        task.Stop();
    }
    void Arm() {
        owners.reserve(kOwners);
        for (size_t i = 0; i < kOwners; ++i) {
            owners.push_back(std::make_unique<NullTimer>(&task));
            owners.back()->SetTimer(kFarMs, 1, 1);
        }
        for (size_t i = 0; i < kOwners; i += 2) owners[i]->KillTimer(1);
    }
};

struct AsioOwners {
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::steady_timer>> owners;
    size_t aborted = 0;
    void Arm() {
        owners.reserve(kOwners);
        for (size_t i = 0; i < kOwners; ++i) {
            owners.push_back(std::make_unique<boost::asio::steady_timer>(io));
            owners.back()->expires_after(std::chrono::milliseconds(kFarMs));
            owners.back()->async_wait([this](const boost::system::error_code& ec) { aborted += ec ? 1 : 0; });
        }
        for (size_t i = 0; i < kOwners; i += 2) owners[i]->cancel();
        io.poll();
    }
    ~AsioOwners() {
        owners.clear();  // cancels the waits still pending
        io.restart();
        io.poll();
    }
};

// Bytes per timer live once armed and half killed (the owners' vector included on both sides).
template <typename Owners>
double HeapPerTimer() {
    Drain();
    const size_t before = vx::testing::LiveBytes();
    auto owners = std::make_unique<Owners>();
    owners->Arm();
    const size_t after = vx::testing::LiveBytes();
    return static_cast<double>(after - before) / kOwners;
}

void BM_TimerOwners_Nex(benchmark::State& state) {
    {
        NexOwners check;
        check.Arm();
        if (!nexbench::Agree(state, check.task.PendingDelayed() == kOwners / 2, "half the timers pending"))
            return;
    }
    state.counters["heap_per_timer"] = HeapPerTimer<NexOwners>();
    for (auto _ : state) {
        NexOwners owners;
        owners.Arm();
    }
    state.SetItemsProcessed(state.iterations() * kOwners);
}

void BM_TimerOwners_Asio(benchmark::State& state) {
    {
        AsioOwners check;
        check.Arm();
        if (!nexbench::Agree(state, check.aborted == kOwners / 2, "half the waits cancelled")) return;
    }
    state.counters["heap_per_timer"] = HeapPerTimer<AsioOwners>();
    for (auto _ : state) {
        AsioOwners owners;
        owners.Arm();
    }
    state.SetItemsProcessed(state.iterations() * kOwners);
}

}  // namespace

BENCHMARK(BM_TimerSetKill_Nex)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerSetKill_Asio)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimerOwners_Nex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerOwners_Asio)->Unit(benchmark::kMillisecond);
