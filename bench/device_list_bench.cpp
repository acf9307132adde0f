// The device list at 100, 1,000 and 10,000 devices: a fetch (request out, the back end's list in,
// merge, save to the account database, the status query out), a status answer merged and saved,
// and 10,000 lookups by device id. The core runs as in the product ("Main", the CS processor, the
// device-net channel); a stand-in host hands the requests back and the bench answers them with
// bytes written by hand from the wire layout. Peak RSS is the process's: run one size per process
// (--benchmark_filter='/1000$') to read each size's figure.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "core/device_sdk_api.h"
#include "core/devices/device_mgr.h"
#include "core/hub.h"
#include "core/session/app_info.h"
#include "core/transport/device_net_channel.h"

namespace {

// Takes every request and keeps the sequence word of the last one of each kind.
class BenchHost : public IDeviceNetSendCallback {
public:
    bool Send(const char* serviceCmd, uint32_t seqWord, const uint8_t*, uint32_t, uint32_t* cookie, CBIBuffer,
              uint32_t, uint32_t, uint8_t, uint32_t) override {
        const std::string cmd = serviceCmd ? serviceCmd : "";
        if (cmd == "KelpSvc_device.0x634") m_dwFetchSeq = seqWord;
        if (cmd == "im_pullstatus.pull_status") m_dwStatusSeq = seqWord;
        if (cookie) *cookie = ++m_dwCookie;
        return true;
    }
    void Cancel(uint32_t) override {}

    std::atomic<uint32_t> m_dwFetchSeq{0}, m_dwStatusSeq{0}, m_dwCookie{0};
};

void Varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}
void VarintField(std::string& out, uint32_t n, uint64_t v) {
    Varint(out, n << 3);
    Varint(out, v);
}
void BytesField(std::string& out, uint32_t n, const std::string& bytes) {
    Varint(out, n << 3 | 2);
    Varint(out, bytes.size());
    out += bytes;
}

constexpr uint64_t kFirstDin = 9000000000ULL;
constexpr uint32_t kProductId = 999;  // below the product queries' threshold: no product traffic

// The data service's envelope around a device list of `count` devices.
std::string ListReply(int count) {
    std::string inner;
    for (int i = 0; i < count; ++i) {
        std::string info, entry;
        BytesField(info, 1, "SN-" + std::to_string(100000 + i));
        VarintField(info, 2, kProductId);
        BytesField(info, 3, "device " + std::to_string(i));
        VarintField(entry, 1, kFirstDin + i);
        VarintField(entry, 2, i % 3 == 0 ? 1 : 0);
        BytesField(entry, 3, info);
        BytesField(entry, 4, "remark");
        BytesField(inner, 2, entry);
    }
    std::string envelope;
    VarintField(envelope, 1, 0x634);
    VarintField(envelope, 3, 0);
    BytesField(envelope, 4, inner);
    return envelope;
}

// A status answer for `count` devices, every other one online.
std::string StatusReply(int count) {
    std::string entries;
    for (int i = 0; i < count; ++i) {
        std::string bid, bidOuter, platform, s, block, entry;
        VarintField(bid, 3, 77);
        VarintField(bid, 4, 3);
        BytesField(bidOuter, 2, bid);
        VarintField(platform, 1, 2);
        BytesField(platform, 2, "sub");
        BytesField(platform, 3, "1.3");
        VarintField(s, 2, i % 2 == 0 ? 10 : 20);
        BytesField(s, 31, bidOuter);
        BytesField(s, 37, platform);
        BytesField(block, 2, s);
        VarintField(entry, 1, kFirstDin + i);
        BytesField(entry, 2, block);
        BytesField(entries, 1, entry);
    }
    std::string result, answer;
    VarintField(result, 1, 0);
    BytesField(answer, 1, result);
    BytesField(answer, 2, entries);
    return answer;
}

BenchHost& Host() {
    static BenchHost* host = [] {
        auto* h = new BenchHost;
        const std::string dir = (std::filesystem::temp_directory_path() / "nex_device_list_bench").string();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        DeviceSdkApi::Initialize(dir, nullptr);
        DeviceSdkApi::SetDeviceNetChannel(h, 0);
        GetIndepAppInfo()->ModifyAppInfo(
            [](tag_st_app_info& info) {
                info.u64TinyId = 0x0011223344556677ULL;
                info.u64Uin = 123456789;
                return true;
            },
            false);
        return h;
    }();
    return *host;
}

// Hands `body` to the core as the answer under `seqWord` and returns once "Main" has taken it.
void Answer(uint32_t seqWord, const char* serviceCmd, const std::string& body) {
    DeviceSdkApi::OnDeviceNetChannelRecv(seqWord, serviceCmd, reinterpret_cast<const uint8_t*>(body.data()),
                                         static_cast<uint32_t>(body.size()));
    core::RunOnMain([] {});
}

void Fetch(const std::string& reply) {
    core::RunOnMain([] { GetDeviceMgr()->FetchDeviceList(); });
    Answer(Host().m_dwFetchSeq, "KelpSvc_device.0x634", reply);
}

void PeakRss(benchmark::State& state) {
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakRssKiB()) / 1024.0;
}

void BM_FetchMergeSave(benchmark::State& state) {
    Host();
    const int count = static_cast<int>(state.range(0));
    const std::string reply = ListReply(count);
    for (auto _ : state) Fetch(reply);
    std::vector<tag_st_device_info> list;
    GetDeviceMgr()->CopyDeviceList(&list);
    if (list.size() != static_cast<size_t>(count)) state.SkipWithError("the list was not taken");
    state.SetComplexityN(count);
    PeakRss(state);
}

void BM_StatusMergeSave(benchmark::State& state) {
    Host();
    const int count = static_cast<int>(state.range(0));
    Fetch(ListReply(count));
    const std::string reply = StatusReply(count);
    for (auto _ : state) {
        DeviceSdkApi::QueryAllDeviceStatus();
        core::RunOnMain([] {});
        Answer(Host().m_dwStatusSeq, "im_pullstatus.pull_status", reply);
    }
    tag_st_device_info record;
    if (!DeviceSdkApi::GetDeviceInfo(kFirstDin, &record) || record.dwUserStatus != kUserStatusOnline) {
        state.SkipWithError("the status was not merged");
    }
    state.SetComplexityN(count);
    PeakRss(state);
}

void BM_TenThousandLookups(benchmark::State& state) {
    Host();
    const int count = static_cast<int>(state.range(0));
    Fetch(ListReply(count));
    std::mt19937_64 rng(7);
    std::vector<uint64_t> dins(10000);
    for (uint64_t& din : dins) din = kFirstDin + rng() % count;
    tag_st_device_info record;
    for (auto _ : state) {
        for (uint64_t din : dins) benchmark::DoNotOptimize(DeviceSdkApi::GetDeviceInfo(din, &record));
    }
    state.SetComplexityN(count);
    PeakRss(state);
}

BENCHMARK(BM_FetchMergeSave)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_StatusMergeSave)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_TenThousandLookups)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
