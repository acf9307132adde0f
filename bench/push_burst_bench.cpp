// Load: a burst of data points pushed to one signed-in account, from many devices at once, through
// the whole receive path (the host channel, the channel manager, the CS processor, the message
// centre's duplicate window and dispatch, the data-point filter, the listener). Each burst is
// checked to reach the listener exactly once per push before its time counts. Between bursts the
// manual clock moves past the duplicate window, so a steady state must keep memory flat: the
// counters give the time per point, the peak RSS and the resident growth over the repetitions.
// The core is process-wide, so this runs in a binary of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/process_memory.h"
#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_login.h"
#include "sim/fake_host_channel.h"

namespace {

constexpr uint64_t kAccount = 123456789;
constexpr uint64_t kTinyId = 0x0011223344556677ULL;
constexpr uint64_t kFirstDevice = 9000000000ULL;
constexpr uint32_t kDevices = 1000;
constexpr uint64_t kPastTheWindowMs = 181000;

// Counts data points and keeps nothing, so the listener adds no memory of its own.
class CountingListener : public core::testing::RecordingListener {
public:
    void OnRecv(const tag_st_dp_source*, const char*, uint32_t, const tag_st_data_point*, uint32_t) override {
        received.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> received{0};
};

// One signed-in core with a back end of kDevices devices, made once for the process.
struct Session {
    Session() {
        vx::SetLogLevel(0);  // the message centre logs each push; the figures are of the path alone
        DeviceSdkApi::Initialize(dir.Path(), listener);
        DeviceSdkApi::InitFileTransfer((dir.Path() + "/recv").c_str(), nullptr);
        host = std::make_unique<sim::FakeHostChannel>(backend);
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        account.bufD2Key = CBIBuffer(16, 0x6B);
        login.SetAccount(kAccount, account);
        devices.SetAccount(kTinyId);
        devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { pushes.emplace_back(seq, body); });
        for (uint32_t i = 0; i < kDevices; ++i) devices.AddDevice(kFirstDevice + i, {});
        DeviceSdkApi::Login(kAccount);
        clock->Advance(0);
        ok = listener->Events() == std::vector<std::string>{"OnLogin(0,)"};
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir{"nex_push_burst"};
    CountingListener* listener = new CountingListener;  // outlives "Main"
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::DeviceService devices{backend};
    std::unique_ptr<sim::FakeHostChannel> host;
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;  // built before a burst is timed
    bool ok = false;
};

Session& GetSession() {
    static auto* session = new Session;  // the core's threads run until the process ends
    return *session;
}

// Arg: pushes per burst, spread over the devices in turn, one data point each.
void BM_PushBurst(benchmark::State& state) {
    Session& s = GetSession();
    if (!s.ok) {
        state.SkipWithError("the session did not sign in");
        return;
    }
    const auto burst = static_cast<uint32_t>(state.range(0));
    long firstResident = 0;
    uint32_t rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.clock->Advance(kPastTheWindowMs);
        s.pushes.clear();
        for (uint32_t i = 0; i < burst; ++i) {
            s.devices.PushDataPoints(kFirstDevice + i % kDevices, "set_data_point",
                                     {{7, std::to_string(i), "string", "1"}});
        }
        const uint64_t before = s.listener->received.load();
        state.ResumeTiming();

        for (const auto& [seq, body] : s.pushes) s.host->InjectPush(seq, body);
        s.clock->Advance(0);

        state.PauseTiming();
        if (s.listener->received.load() - before != burst) {
            state.SkipWithError("a push did not reach the listener exactly once");
            return;
        }
        if (rounds++ == 0) firstResident = bench::ResidentKiB();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["peak_rss_kib"] = static_cast<double>(bench::PeakRssKiB());
    state.counters["rss_growth_kib"] = static_cast<double>(bench::ResidentKiB() - firstResident);
}
BENCHMARK(BM_PushBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
