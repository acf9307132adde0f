// One account with 100 to 1,000 devices in the host's contact list, the plug-in in the stand-in host
// against the simulated back end: the device folder filled and sorted as the list attaches, and the
// folder brought up to date after every device changed its status (the status fetch of the 180 s
// timer). The peer is the same records sorted by the same rule in a std::vector. Time per device
// must stay flat from 100 to 1,000. One size per process (the core's objects live once per process).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "platform/host/host_contact_list.h"
#include "plugin/contact_list_ext_mgr.h"
#include "sim/device_database.h"
#include "tests/plugin_host.h"

namespace {

using tests::PluginHost;

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint32_t kCameraPid = 1000000202;
constexpr uint64_t kFirstDin = 9100000001ULL;
constexpr uint8_t kFolder = contactlist::kDeviceFolderId;

uint32_t StatusOf(int i, int round) { return (i + round) % 2 == 0 ? 10u : 20u; }

struct Account {
    explicit Account(int count) : count(count) {
        sim::LoginAccount account;
        account.u64TinyId = kTinyId;
        host.login.SetAccount(kAccount, account);
        db.SetPushSink(host.HostPushSink());
        db.AddProduct({kCameraPid, "Camera", 2});
        for (int i = 0; i < count; ++i) {
            const uint64_t din = kFirstDin + i;
            db.AddDevice({din, kCameraPid, "CAM-" + std::to_string(i), "", "", StatusOf(i, 0)});
            db.List(kTinyId, {din, sim::kSimAdmin, "camera " + std::to_string(i)});
        }
        PluginHost::OnMain([&] { list = std::make_unique<host::HostContactList>(host.host->Context()); });
        host.Start();
        for (int i = 0; i < 20; ++i) host.Settle();
        const auto start = std::chrono::steady_clock::now();
        PluginHost::OnMain([&] { attached = list->Attach(host.objects->Object(plugin::CNEXContactListExtMgr::kClsid)); });
        fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ~Account() {
        PluginHost::OnMain([&] { list->Detach(); });
        host.objects->Stop();
        PluginHost::OnMain([&] { list.reset(); });
    }
    // The folder's members, online devices first, in the order the list shows them.
    size_t ShownOnline(size_t& members) {
        size_t online = 0;
        PluginHost::OnMain([&] {
            const std::vector<uint32_t> shown = list->Members(kFolder);
            members = shown.size();
            for (uint32_t uin : shown) online += list->Entries().at(uin).status == 10;
        });
        return online;
    }
    // Every device changes its status; the next status fetch (the 180 s timer, then 3 s) shows it.
    void ChangeEveryStatus() {
        ++round;
        for (int i = 0; i < count; ++i) db.SetStatus(kFirstDin + i, StatusOf(i, round));
        host.clock->Advance(180'000 + 3000);
        host.Settle();
    }

    const int count;
    int round = 0;
    PluginHost host{kAccount};
    sim::DeviceDatabase db{host.backend};
    std::unique_ptr<host::HostContactList> list;
    bool attached = false;
    double fillSeconds = 0;
};

Account& Accounts(int count) {
    static std::unique_ptr<Account> account;
    if (!account) account = std::make_unique<Account>(count);
    return *account;
}

// Whether the folder holds every device with the online ones first, as `round` left them.
bool Shown(Account& a) {
    size_t members = 0;
    const size_t online = a.ShownOnline(members);
    return members == static_cast<size_t>(a.count) && online == static_cast<size_t>((a.count + (a.round % 2 == 0)) / 2);
}

void BM_ContactList(benchmark::State& state) {
    Account& a = Accounts(static_cast<int>(state.range(0)));
    if (!a.attached || !Shown(a)) {
        state.SkipWithError("the folder was not filled with every device");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) a.ChangeEveryStatus();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!Shown(a)) state.SkipWithError("the folder did not follow the status changes");
    state.counters["fill_us_per_device"] = a.fillSeconds * 1e6 / a.count;
    state.counters["update_us_per_device"] = seconds * 1e6 / (a.count * static_cast<double>(state.iterations()));
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakRssKiB()) / 1024.0;
}

// The same records in a std::vector: filled and sorted (online first, then by number), then every
// status changed and sorted again.
struct Record {
    uint32_t uin;
    bool online;
    std::wstring name;
};

void BM_VectorPeer(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto order = [](const Record& x, const Record& y) {
        return x.online != y.online ? x.online : x.uin < y.uin;
    };
    int round = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<Record> records;
        for (int i = 0; i < count; ++i) {
            records.push_back({static_cast<uint32_t>(100 + i), StatusOf(i, round) == 10, L"camera " + std::to_wstring(i)});
        }
        std::sort(records.begin(), records.end(), order);
        ++round;
        for (Record& r : records) r.online = StatusOf(static_cast<int>(r.uin - 100), round) == 10;
        std::sort(records.begin(), records.end(), order);
        benchmark::DoNotOptimize(records.data());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_device"] = seconds * 1e6 / (count * static_cast<double>(state.iterations()));
}

BENCHMARK(BM_ContactList)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VectorPeer)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
