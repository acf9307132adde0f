// The local HTTP server against nginx (sendfile on, one worker) serving the same warm 1 GiB file
// to curl over 127.0.0.1 in the same run: one stream, and five streams at once. Before timing,
// each server's answer is checked equal to the file (MD5 of what curl received). NEX_BENCH_DIR
// names the folder for the file (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/warm_file.h"
#include "litetransfer/http/lt_http_server.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/net.h"
#include "platform/base/sync.h"
#include "platform/base/task.h"

namespace {

constexpr uint64_t kFileBytes = 1ULL << 30;
constexpr int kNginxPort = 18680;

std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

std::filesystem::path Dir() { return nexbench::BenchDir(); }

// The 1 GiB file every contender reads, warm.
const std::string& WarmFile() {
    static const std::string path = nexbench::WarmFile("nex_lan_bench.bin", kFileBytes, 2);
    return path;
}

// The local server on a task of its own, with the file offered; the URL a device would fetch.
const std::string& OurUrl() {
    static const std::string url = [] {
        vx::SetLocalIpOverride(0x7F000001);
        static CVXTaskIO task("LTMainThread", 0, 0);
        task.Start();
        std::string out;
        CVXEvent done;
        task.Post([&] {
            CLTHttpServer* server = CLTHttpServer::GetInstance();
            server->StartListen();
            CRefPtr<HCBlock> reader(new HCBlock(1));
            reader->SetPath(WarmFile());
            reader->Open();
            vx::stream notify;
            vx::stream key;
            server->AddFile(1, reader, notify, key);
            LiteTransfer::BuildLanUrl(key, notify, 0x7F000001, server->GetListenPort(), out);
            done.Signal();
        });
        done.Wait();
        return out;
    }();
    return url;
}

// nginx serving the file's folder, as a child process stopped at exit.
const std::string& NginxUrl() {
    static const std::string url = [] {
        const std::filesystem::path prefix = Dir() / "nex_lan_bench_nginx";
        std::filesystem::create_directories(prefix / "logs");
        std::ofstream(prefix / "nginx.conf")
            << "daemon off; worker_processes 1; error_log " << (prefix / "logs/error.log").string()
            << "; pid " << (prefix / "nginx.pid").string()
            << ";\nevents { worker_connections 64; }\nhttp { access_log off; sendfile on; tcp_nopush on;"
               " server { listen 127.0.0.1:"
            << kNginxPort << "; root " << Dir().string() << "; } }\n";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), nullptr);
            ::_exit(127);
        }
        static const pid_t child = pid;
        std::atexit([] {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return "http://127.0.0.1:" + std::to_string(kNginxPort) + "/" +
               std::filesystem::path(WarmFile()).filename().string();
    }();
    return url;
}

// Whether what curl fetches from `url` is the file.
bool SameAsFile(const std::string& url) {
    static const std::string md5 = Shell("md5sum < '" + WarmFile() + "'");
    return Shell("curl -sf '" + url + "' | md5sum") == md5;
}

void Fetch(benchmark::State& state, const std::string& url) {
    if (!SameAsFile(url)) {
        state.SkipWithError("the answer differs from the file");
        return;
    }
    const int streams = static_cast<int>(state.range(0));
    std::string cmd;
    for (int i = 0; i < streams; ++i) cmd += "curl -sf -o /dev/null '" + url + "' & ";
    cmd += "wait";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * streams *
                            static_cast<int64_t>(kFileBytes));
}

void BM_LanServer_Ours(benchmark::State& state) { Fetch(state, OurUrl()); }
void BM_LanServer_Nginx(benchmark::State& state) { Fetch(state, NginxUrl()); }

BENCHMARK(BM_LanServer_Ours)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LanServer_Nginx)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
