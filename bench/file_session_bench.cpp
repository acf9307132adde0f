// Load: many file sessions at once from the account to the device on the two-engine harness, by
// either road: through the sim's file server (the device refuses the LAN offer, whose address lies
// on no local subnet) or over LAN on 127.0.0.1. One iteration is one round: every file sent at once
// with SendFileTo, timed until each session has ended once on both sides. Before the next round the
// round is checked (one success per session on each side, every file byte-identical, no session
// record left after the 5 s grace), the clock moves past the time both engines keep a session that
// is over, and the round's files are removed, so a steady state keeps memory flat.
// The counters give the peak RSS of the process and the growth of resident memory and live heap
// from the end of the first round to the end of the last. The core is process-wide and peak RSS is
// per process: run one size per process (see bench/README.md).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_memory.h"
#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_records.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "litetransfer/transfer_mgr.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/testing/alloc_counter.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/ftn_http_server.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

struct Road {
    const char* name;
    uint32_t localIp;
};
constexpr Road kFileServer{"file_server", 0xC6336401};  // 198.51.100.1: the LAN offer is refused
constexpr Road kLan{"lan", 0x7F000001};

// Counts completions by session and keeps no other per-session record.
class CompletionListener : public core::testing::RecordingListener {
public:
    void OnTransferProgress(uint64_t, uint64_t, uint64_t) override {}
    void OnFileInCome(uint64_t, const tag_st_sender_info*) override {}
    void OnTransferComplete(uint64_t sessionId, uint32_t result) override {
        std::lock_guard lock(m_mutex);
        auto& [count, last] = m_completions[sessionId];
        ++count;
        last = result;
    }
    std::map<uint64_t, std::pair<int, uint32_t>> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_completions, {});
    }
    size_t Count() const {
        std::lock_guard lock(m_mutex);
        return m_completions.size();
    }

private:
    mutable std::mutex m_mutex;
    std::map<uint64_t, std::pair<int, uint32_t>> m_completions;  // count, last result
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void ClearFolder(const std::string& path) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

// Both engines and the file server's HTTP side, made once for the process.
struct Bench {
    Bench() {
        vx::SetLogLevel(0);  // the tasks log every step; the figures are of the transfers alone
        std::filesystem::create_directories(out);
        harness.FileServer().SetHttpPort(http.Port());
        // The file server numbers files as their uploads apply: each download is ready with its id.
        harness.FileServer().SetOnApplyUpload([this](const sim::FileServerRequest& r) {
            vx::strutf8 rkey;
            LiteTransfer::ToHex(vx::stream(std::string_view("dkey-" + r.strFileId)), rkey);
            http.AddDownloadFile(rkey, "", dir.Path() + "/server/" + r.strFileName);
        });
        std::filesystem::create_directories(dir.Path() + "/server");
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir dir{"nex_file_session_bench"};
    const std::string out = dir.Path() + "/out";
    CompletionListener* listener = new CompletionListener;  // outlives "Main"
    TwoEngineHarness harness{dir.Path(), listener, *clock};
    sim::FtnHttpServer http;
    uint32_t round = 0;
};

Bench& GetBench() {
    static auto* bench = new Bench;  // the core's threads run until the process ends
    return *bench;
}

// One round: `files` sessions at once. The error, or empty.
std::string RunRound(benchmark::State& state, Bench& b, int files) {
    state.PauseTiming();
    const uint32_t round = ++b.round;
    std::vector<std::string> names, contents;
    for (int i = 0; i < files; ++i) {
        names.push_back("r" + std::to_string(round) + "_" + std::to_string(i) + ".bin");
        std::string& bytes = contents.emplace_back();
        for (int k = 0; k < 3000 + 37 * (i % 100); ++k)
            bytes.push_back(static_cast<char>(k * (i + 7) + k / 251 + round));
        const std::string path = b.out + "/" + names.back();
        std::ofstream(path, std::ios::binary) << bytes;
        b.http.ExpectUploadToFile(sim::UploadKeyOf(path), bytes.size(), b.dir.Path() + "/server/" + names.back());
    }
    state.ResumeTiming();

    std::vector<uint64_t> ids;
    for (const std::string& name : names) {
        uint64_t id = 0;
        DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, (b.out + "/" + name).c_str(), {}, "docs", &id);
        ids.push_back(id);
    }
    // The queues' passes and the success delays run on the manual clock, in steps far below any
    // time-out, while hashing and HTTP take their real time.
    auto deviceEnded = [&] {
        size_t n = 0;
        for (const auto& s : b.harness.Device().Sessions()) n += !s.vecStatus.empty();
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    for (int step = 0;; ++step) {
        if (b.listener->Count() >= ids.size() && step % 20 == 0 && deviceEnded() >= ids.size()) break;
        if (std::chrono::steady_clock::now() > until) return "the round did not end in 10 minutes";
        b.clock->Advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();

    const std::map<uint64_t, std::pair<int, uint32_t>> completions = b.listener->Take();
    for (uint64_t id : ids) {
        auto it = completions.find(id);
        if (it == completions.end() || it->second != std::pair<int, uint32_t>{1, kFileTransferResultSuccess})
            return "session " + std::to_string(id) + " did not end in one success";
    }
    if (completions.size() != ids.size()) return "a completion for a session not sent";
    for (size_t i = 0; i < names.size(); ++i) {
        if (ReadFile(b.dir.Path() + "/device/" + names[i]) != contents[i]) return names[i] + " differs";
    }
    b.clock->Advance(5000);  // the records' grace
    for (uint64_t id : ids) {
        FileTransferSessionInfo info;
        DeviceSdkApi::QuerySessionInfo(id, &info);
        if (info.nTransferType != 0 || info.strFilePath[0] != '\0')
            return "session " + std::to_string(id) + " is still kept";
    }
    // Every pending timer runs, no session ends twice, and both engines forget the sessions.
    b.clock->Advance(CTransferMgr::kForgetAfterMs + CTransferMgr::kForgetSweepMs);
    if (b.listener->Count() != 0) return "a session ended twice";
    const auto sessions = b.harness.Device().Sessions();
    if (sessions.size() != ids.size()) return "the device saw another number of sessions";
    for (const auto& s : sessions) {
        if (s.vecStatus != std::vector<uint32_t>{TaskStatus_Suc_2})
            return "the device's session " + std::to_string(s.session.uSessionID) +
                   " did not end in one success";
    }
    b.harness.Device().ForgetSessions();
    for (const std::string& folder : {b.out, b.dir.Path() + "/device", b.dir.Path() + "/server"})
        ClearFolder(folder);
    state.ResumeTiming();
    return {};
}

// Args: the road (0 file server, 1 LAN) and the number of files sent at once.
void BM_FileSessions(benchmark::State& state) {
    Bench& b = GetBench();
    if (!b.harness.SignedIn()) {
        state.SkipWithError("the account did not sign in");
        return;
    }
    const Road& road = state.range(0) == 0 ? kFileServer : kLan;
    vx::SetLocalIpOverride(road.localIp);
    const auto files = static_cast<int>(state.range(1));
    const size_t httpBefore = b.http.RequestCount();
    long firstResident = 0;
    size_t firstLive = 0;
    bool first = true;
    for (auto _ : state) {
        if (const std::string error = RunRound(state, b, files); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        if (first) {
            firstResident = bench::ResidentKiB();
            firstLive = vx::testing::LiveBytes();
            first = false;
        }
    }
    state.SetLabel(road.name);
    state.SetItemsProcessed(state.iterations() * files);
    // Requests at the file server's HTTP side per file: how many files that road carried.
    state.counters["http_per_file"] = static_cast<double>(b.http.RequestCount() - httpBefore) /
                                      static_cast<double>(state.iterations() * files);
    state.counters["peak_rss_kib"] = static_cast<double>(bench::PeakRssKiB());
    state.counters["rss_growth_kib"] = static_cast<double>(bench::ResidentKiB() - firstResident);
    state.counters["heap_growth_kib"] =
        (static_cast<double>(vx::testing::LiveBytes()) - static_cast<double>(firstLive)) / 1024;
}
BENCHMARK(BM_FileSessions)
    ->ArgsProduct({{0, 1}, {10, 100, 300}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FileSessions)
    ->ArgsProduct({{0, 1}, {1000}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
