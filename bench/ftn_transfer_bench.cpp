// A 1 GiB file through the sim's file server: the file-server upload task (ftn_handler blocks, each
// with its MD5) and the download task (a .FTN temporary file, its length and 10 MB MD5 checked, the
// rename) against `curl` POSTing the same file to the same server and GETting it back, in one run.
// Each side's result is checked byte-equal to the source with `cmp` before anything is timed.
// NEX_BENCH_DIR names the folder for the files (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/warm_file.h"
#include "litetransfer/tasks/ftn_download_task.h"
#include "litetransfer/tasks/ftn_upload_task.h"
#include "litetransfer/tasks/task_mgr.h"
#include "litetransfer/testing/null_operator.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/sync.h"
#include "sim/ftn_http_server.h"

namespace {

using namespace LiteTransfer;

constexpr uint64_t kFileBytes = 1ULL << 30;
const std::string kFileKey = "bench-file-key";
const std::string kRkey = "BE0C4E11";  // upper-case hex, as the task writes the key

std::string Dir() { return nexbench::BenchDir(); }

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// The 1 GiB file every contender reads, warm.
const std::string& WarmFile() {
    static const std::string path = nexbench::WarmFile("nex_ftn_bench.bin", kFileBytes, 2);
    return path;
}

bool SameBytes(const std::string& a, const std::string& b) {
    return Shell("cmp -s '" + a + "' '" + b + "'") == 0;
}

// The file server's control side, answering on "LTMainThread" what the tasks ask.
class AnsweringApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    void SendPbMsg(uint32_t cookie, const MsgCSBody* body) override {
        MsgSCBody reply;
        reply.uMsgType = kMsgTypeFileServer;
        reply.replyKind = body->requestKind;
        if (body->requestKind == kKindApplyUpload) {
            server->ExpectUploadToFile(kFileKey, kFileBytes, stored);
            reply.applyUploadRsp = {.strUploadIp = "127.0.0.1",
                                    .dwUploadPort = server->Port(),
                                    .bufFileId = vx::stream(std::string_view("id")),
                                    .bufUploadKey = vx::stream(std::string_view("ukey"))};
        } else if (body->requestKind == kKindApplyDownload) {
            reply.applyDownloadRsp.downloadInfo = {.bufDownloadKey = *vx::FromHex(kRkey),
                                                   .strDownloadIp = "127.0.0.1",
                                                   .dwDownloadPort = server->Port(),
                                                   .strCookie = "c"};
        } else {
            // The upload is in once its success report is asked for; nothing more is timed.
            if (body->requestKind == kKindUploadSucc) uploaded.Signal();
            return;
        }
        // Answered later, as a server would, not from inside the request.
        lt->Post([op = op, cookie, reply] { op->DoPbMsgReply(cookie, reply); });
    }

    sim::FtnHttpServer* server = nullptr;
    CLiteOperateCallback* op = nullptr;
    CVXTaskBase* lt = nullptr;
    std::string stored;
    CVXEvent uploaded;
};

class DoneListener : public ITaskMgrListener {
public:
    void OnSessionNew(CSession*, const LanEndpoint&, const vx::strutf8&) override {}
    void OnSessionStart(CSession*) override {}
    void OnSessionProgress(CSession*, uint64_t, uint64_t) override {}
    // Only the downloads are waited for; the uploads end cancelled.
    void OnSessionComplete(CSession* session, uint32_t s, int32_t) override {
        if (session->bSend) return;
        status = s;
        done.Signal();
    }
    void OnSessionThumbUpdate(CSession*, uint32_t, int32_t) override {}
    uint32_t status = 0;
    CVXEvent done;
};

// One engine, one sim file server, for the whole run.
struct Rig {
    Rig() {
        server.SetBodyLimit(kFileBytes + (1 << 20));
        server.AddDownloadFile(kRkey, "c", WarmFile());
        app.server = &server;
        app.stored = Dir() + "/nex_ftn_bench.stored";
        app.lt = &lt;
        lt.Start();
        OnLT([&] {
            op = CRefPtr<CLiteOperateCallback>(new CLiteOperateCallback(&app, &lt));
            op->SetTempPath(Dir() + "/nex_ftn_bench_tmp/");
            app.op = op.get();
            mgr = CRefPtr<CTaskMgr>(new CTaskMgr(&lt));
            mgr->SetListener(&listener);
        });
    }
    void OnLT(const std::function<void()>& fn) {
        CVXEvent done;
        lt.Post([&] {
            fn();
            done.Signal();
        });
        done.Wait();
    }
    template <class Task, class... A>
    void Push(CSession* session, A&&... args) {
        OnLT([&] {
            CRefPtr<CTask> task(new Task(mgr.get(), session, std::forward<A>(args)..., op.get()), false);
            mgr->PushTask(task.get());
            mgr->StartNextTask();
        });
    }
    // Seconds of one upload; the bytes are at the server when it returns.
    double Upload() {
        CRefPtr<CSession> s(new CSession);
        s->uSessionID = ++lastSession;
        s->bSend = 1;
        s->header.u64SrcId = 1;
        s->header.u64DstId = 2;
        s->strSrcPath = WarmFile();
        s->uSrcSize = kFileBytes;
        // Given digests, as for a file sent again: hashing has a benchmark of its own.
        s->bufSrcMD5 = vx::stream(16, 1);
        s->bufSrcSHA = vx::stream(kFileKey);
        const auto t0 = std::chrono::steady_clock::now();
        Push<CFTNUploadTask>(s.get(), uint8_t{50});
        app.uploaded.Wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        OnLT([&] { mgr->CancelAll(TaskStatus_Cancel_32); });
        return seconds;
    }
    // Seconds of one download into `target`, checked and moved into place; 0 when it failed.
    double Download(const std::string& target) {
        std::filesystem::remove(target);
        CRefPtr<CSession> s(new CSession);
        s->uSessionID = ++lastSession;
        s->header.u64SrcId = 2;
        s->header.u64DstId = 1;
        s->strSrcPath = target;
        s->uSrcSize = kFileBytes;
        vx::stream md5;
        uint64_t size = 0;
        GetFileSizeAndMD5(WarmFile(), size, md5);
        s->bufSrcMD5 = md5;
        const auto t0 = std::chrono::steady_clock::now();
        Push<CFTNDownloadTask>(s.get(), uint8_t{18}, vx::strutf8("index"));
        listener.done.Wait();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return listener.status == TaskStatus_Suc_2 ? seconds : 0;
    }

    sim::FtnHttpServer server;
    AnsweringApp app;
    DoneListener listener;
    CVXTaskIO lt{"LTMainThread", 10, 1};
    CRefPtr<CLiteOperateCallback> op;
    CRefPtr<CTaskMgr> mgr;
    uint64_t lastSession = 0x100;
};

Rig& TheRig() {
    static Rig* rig = new Rig;  // lives to the end of the process, with its threads
    return *rig;
}

std::map<std::string, double> g_seconds;  // mean seconds per pass of each contender

void Record(benchmark::State& state, const std::string& name, double seconds) {
    g_seconds[name] = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

std::string CurlPost(const Rig& rig) {
    return "curl -s -S -f -o /dev/null -H 'Expect:' -X POST -T '" + WarmFile() + "' -H 'Range: bytes=0-" +
           std::to_string(kFileBytes - 1) + "' 'http://127.0.0.1:" + std::to_string(rig.server.Port()) +
           "/?ukey=x&filekey=" + kFileKey + "&filesize=" + std::to_string(kFileBytes) + "'";
}

std::string CurlGet(const Rig& rig, const std::string& out) {
    return "curl -s -f -H 'Cookie: FTN5K=c' -o '" + out +
           "' 'http://127.0.0.1:" + std::to_string(rig.server.Port()) + "/?rkey=" + kRkey + "'";
}

void BM_UploadTask(benchmark::State& state) {
    Rig& rig = TheRig();
    rig.Upload();
    if (!SameBytes(rig.app.stored, WarmFile())) state.SkipWithError("the server's copy differs");
    double seconds = 0;
    for (auto _ : state) seconds += rig.Upload();
    Record(state, "task upload", seconds);
}

void BM_UploadCurl(benchmark::State& state) {
    Rig& rig = TheRig();
    rig.server.ExpectUploadToFile(kFileKey, kFileBytes, rig.app.stored);
    if (Shell(CurlPost(rig)) != 0 || !SameBytes(rig.app.stored, WarmFile()))
        state.SkipWithError("curl's upload differs");
    double seconds = 0;
    for (auto _ : state) {
        rig.server.ExpectUploadToFile(kFileKey, kFileBytes, rig.app.stored);
        const auto t0 = std::chrono::steady_clock::now();
        Shell(CurlPost(rig));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Record(state, "curl upload", seconds);
}

void BM_DownloadTask(benchmark::State& state) {
    Rig& rig = TheRig();
    const std::string target = Dir() + "/nex_ftn_bench.received";
    if (rig.Download(target) == 0 || !SameBytes(target, WarmFile()))
        state.SkipWithError("the download differs");
    double seconds = 0;
    for (auto _ : state) seconds += rig.Download(target);
    Record(state, "task download", seconds);
    std::filesystem::remove(target);
}

void BM_DownloadCurl(benchmark::State& state) {
    Rig& rig = TheRig();
    const std::string target = Dir() + "/nex_ftn_bench.curl";
    if (Shell(CurlGet(rig, target)) != 0 || !SameBytes(target, WarmFile()))
        state.SkipWithError("curl's download differs");
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Shell(CurlGet(rig, target));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    Record(state, "curl download", seconds);
    std::filesystem::remove(target);
}

// Speed of the task over curl's (1: parity; the goals: upload at least 0.9, download at least 1).
void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.counters["upload_task_vs_curl"] = g_seconds["curl upload"] / g_seconds["task upload"];
    state.counters["download_task_vs_curl"] = g_seconds["curl download"] / g_seconds["task download"];
    state.counters["task_upload_MiBps"] = 1024 / g_seconds["task upload"];
    state.counters["curl_upload_MiBps"] = 1024 / g_seconds["curl upload"];
    state.counters["task_download_MiBps"] = 1024 / g_seconds["task download"];
    state.counters["curl_download_MiBps"] = 1024 / g_seconds["curl download"];
}

void Register() {
    auto timed = [](benchmark::internal::Benchmark* b) {
        b->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    timed(benchmark::RegisterBenchmark("Upload/Task", BM_UploadTask));
    timed(benchmark::RegisterBenchmark("Upload/curl", BM_UploadCurl));
    timed(benchmark::RegisterBenchmark("Download/Task", BM_DownloadTask));
    timed(benchmark::RegisterBenchmark("Download/curl", BM_DownloadCurl));
    benchmark::RegisterBenchmark("Ratios", BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(Dir() + "/nex_ftn_bench.stored");
    return 0;
}
