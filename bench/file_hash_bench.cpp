// One-pass file hashing against md5sum, sha1sum and `openssl speed -evp`, on the same warm 1 GiB
// file in the same run. The digests are checked equal to the tools' before anything is timed.
// NEX_BENCH_DIR names the folder for the file (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/warm_file.h"
#include "litetransfer/hash/calc_driver.h"
#include "litetransfer/hash/sha_calculator.h"

namespace {

constexpr uint64_t kFileBytes = 1ULL << 30;

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

std::string FirstWord(const std::string& s) { return s.substr(0, s.find(' ')); }

// The 1 GiB file every contender reads, warm.
const std::string& WarmFile() {
    static const std::string path = nexbench::WarmFile("nex_hash_bench.bin", kFileBytes, 1);
    return path;
}

std::map<std::string, double> g_seconds;  // mean seconds per pass of each contender

std::string Hex(const CCalcDriver& driver, uint32_t bit) {
    vx::stream out;
    CSHACalculator::GetResult(&driver, bit, out);
    return vx::ToHex(out.Span());
}

void Record(benchmark::State& state, const std::string& name, double seconds) {
    g_seconds[name] = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Driver(benchmark::State& state, uint32_t mask, std::string name) {
    const std::string& path = WarmFile();
    static const std::string md5 = FirstWord(Shell("md5sum '" + path + "'"));
    static const std::string sha1 = FirstWord(Shell("sha1sum '" + path + "'"));
    double seconds = 0;
    for (auto _ : state) {
        CCalcDriver driver;
        driver.Init(path, mask);
        const auto t0 = std::chrono::steady_clock::now();
        if (!driver.Run()) state.SkipWithError("hash failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (((mask & kCalcMD5) && Hex(driver, kCalcMD5) != md5) ||
            ((mask & kCalcSHA1) && Hex(driver, kCalcSHA1) != sha1)) {
            state.SkipWithError("digest differs from md5sum/sha1sum");
        }
    }
    Record(state, name, seconds);
}

// The tools run one after the other on the file.
void BM_Tool(benchmark::State& state, std::vector<std::string> tools, std::string name) {
    const std::string& path = WarmFile();
    std::string cmd;
    for (const auto& tool : tools) cmd += (cmd.empty() ? "" : "; ") + tool + " '" + path + "' > /dev/null";
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Shell(cmd);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Record(state, name, seconds);
}

// `openssl speed -evp <digest>` on 16 KiB blocks: bytes per second.
double OpensslSpeed(const std::string& digest) {
    const std::string out = Shell("openssl speed -evp " + digest + " -bytes 16384 -seconds 3 2>/dev/null");
    const size_t line = out.rfind("\n" + digest);
    if (line == std::string::npos) return 0;
    const std::string row = out.substr(line + 1, out.find('\n', line + 1) - line - 1);
    const size_t k = row.rfind('k');
    const size_t start = row.find_last_of(' ', k);
    return k == std::string::npos ? 0 : std::atof(row.substr(start + 1, k - start - 1).c_str()) * 1000;
}

void BM_Ratios(benchmark::State& state) {
    double md5Speed = 0, sha1Speed = 0;
    for (auto _ : state) {
        md5Speed = OpensslSpeed("md5");
        sha1Speed = OpensslSpeed("sha1");
    }
    const double gib = static_cast<double>(kFileBytes);
    // Each digest of the one pass against openssl's own rate for it.
    state.counters["md5_vs_openssl"] = gib / g_seconds["md5"] / md5Speed;
    state.counters["sha1_vs_openssl"] = gib / g_seconds["sha1"] / sha1Speed;
    // The one pass of both against the two tools one after the other (above 1: faster).
    state.counters["onepass_vs_tools"] = g_seconds["md5sum+sha1sum"] / g_seconds["md5+sha1"];
    state.counters["md5_vs_md5sum"] = g_seconds["md5sum"] / g_seconds["md5"];
    state.counters["sha1_vs_sha1sum"] = g_seconds["sha1sum"] / g_seconds["sha1"];
    state.counters["openssl_md5_MBps"] = md5Speed / 1e6;
    state.counters["openssl_sha1_MBps"] = sha1Speed / 1e6;
}

void Register() {
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    timed(benchmark::RegisterBenchmark("OnePass/MD5", BM_Driver, kCalcMD5, "md5"));
    timed(benchmark::RegisterBenchmark("OnePass/SHA1", BM_Driver, kCalcSHA1, "sha1"));
    timed(benchmark::RegisterBenchmark("OnePass/MD5+SHA1", BM_Driver, kCalcMD5 | kCalcSHA1, "md5+sha1"));
    timed(benchmark::RegisterBenchmark("Tool/md5sum", BM_Tool, std::vector<std::string>{"md5sum"}, "md5sum"));
    timed(benchmark::RegisterBenchmark("Tool/sha1sum", BM_Tool, std::vector<std::string>{"sha1sum"},
                                       "sha1sum"));
    timed(benchmark::RegisterBenchmark("Tool/md5sum+sha1sum", BM_Tool,
                                       std::vector<std::string>{"md5sum", "sha1sum"}, "md5sum+sha1sum"));
    benchmark::RegisterBenchmark("Ratios", BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
