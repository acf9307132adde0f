// The recorder's cost per video frame: Mp4Recorder taking the fixture's 250 units and their sound
// (copied at the push, written by its worker through libVantro.so from a plug-in's bin folder)
// against libavformat remuxing the same Annex B and AMR files into one file in the same process, as
// `ffmpeg -i video.h264 -i audio.amr -c copy out.3gp` does. Before timing, ffprobe must read the
// same streams, sizes and frame counts from both files; the counter "ratio" is our time over theirs.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/bench_check.h"
#include "camera/mp4_recorder.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_context.h"
#include "platform/host/host_files.h"
#include "platform/host/testing/media_fixtures.h"
#include "plugin/host_context.h"
#include "sim/sim_camera_fixture.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kFrames = 250;

// A host whose plug-in folder holds the built modules, and the fixture.
struct Bench {
    Bench() {
        host::SetHostDataFolder(dir.Path() + "/host");
        host::AddFileSystemPrefix(L"NEX:", dir.Path() + "/host/plugins/NEX");
        fs::create_directories(dir.Path() + "/host/plugins/NEX");
        fs::create_directory_symlink(NEX_PLUGIN_BIN_DIR, dir.Path() + "/host/plugins/NEX/bin");
        plugin::SetHostContext(context);
        fixture = sim::MakeCameraFixture(dir.Path(), 640, 480, kFrames);
    }
    vx::testing::ScopedTempDir dir{"nex_recorder_bench"};
    CComPtr<host::HostContext> context = host::HostContext::Create(L"NEX");
    std::optional<sim::CameraFixture> fixture;
};

std::string OursRecord(const Bench& b) {
    camera::Mp4Recorder recorder;
    recorder.Open(Util::Convert::Utf8ToWS(b.dir.Path() + "/ours").c_str(), 1706745598, 640, 480);
    recorder.StartThread();
    const sim::CameraFixture& f = *b.fixture;
    // Two 20 ms frames of sound with each 40 ms unit, the rest after the last unit.
    for (size_t i = 0, a = 0; i < f.units.size() || a < f.audioFrames.size(); ++i) {
        if (i < f.units.size())
            recorder.PushVideo(reinterpret_cast<const uint8_t*>(f.units[i].data()),
                               static_cast<uint32_t>(f.units[i].size()), 0,
                               i % sim::CameraFixture::kIdrEvery == 0 ? 0 : 1, 0, 0);
        for (const size_t end = i + 1 < f.units.size() ? 2 * i + 2 : f.audioFrames.size(); a < end; ++a)
            recorder.PushAudio(reinterpret_cast<const uint8_t*>(f.audioFrames[a].data()),
                               static_cast<uint16_t>(f.audioFrames[a].size()), 7);
    }
    return Util::Convert::Utf8FromWS(recorder.Close(1706745608).str());
}

// Both inputs copied into one file, interleaved by libavformat.
std::string FloorRemux(const Bench& b) {
    const std::string out = b.dir.Path() + "/floor.3gp";
    AVFormatContext* inputs[2] = {};
    AVFormatContext* output = nullptr;
    bool ok = avformat_open_input(&inputs[0], b.fixture->strVideoPath.c_str(), nullptr, nullptr) >= 0 &&
              avformat_open_input(&inputs[1], b.fixture->strAudioPath.c_str(), nullptr, nullptr) >= 0 &&
              avformat_find_stream_info(inputs[0], nullptr) >= 0 &&
              avformat_find_stream_info(inputs[1], nullptr) >= 0 &&
              avformat_alloc_output_context2(&output, nullptr, "3gp", out.c_str()) >= 0;
    for (int i = 0; ok && i < 2; ++i) {
        AVStream* stream = avformat_new_stream(output, nullptr);
        ok = stream && avcodec_parameters_copy(stream->codecpar, inputs[i]->streams[0]->codecpar) >= 0;
        if (ok) stream->codecpar->codec_tag = 0;
    }
    ok = ok && avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(output, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; ok && i < 2; ++i) {
        while (av_read_frame(inputs[i], packet) >= 0) {
            av_packet_rescale_ts(packet, inputs[i]->streams[0]->time_base, output->streams[i]->time_base);
            packet->stream_index = i;
            packet->pos = -1;
            ok = av_interleaved_write_frame(output, packet) >= 0 && ok;
        }
    }
    if (ok) av_write_trailer(output);
    av_packet_free(&packet);
    if (output) avio_closep(&output->pb);
    avformat_free_context(output);
    for (AVFormatContext*& input : inputs) avformat_close_input(&input);
    return ok ? out : std::string();
}

std::string Probe(const std::string& path) {
    return host::testing::ProbeStreams(path, "codec_name,width,height,nb_read_frames");
}

void BM_RecordPerFrame(benchmark::State& state) {
    vx::SetLogLevel(0);
    static Bench b;
    if (!nexbench::Agree(state, b.fixture && b.fixture->units.size() == kFrames, "the fixture was not made"))
        return;
    const std::string ours = OursRecord(b);
    const std::string floor = FloorRemux(b);
    const std::string probe = Probe(ours);
    if (!nexbench::Agree(state,
                         !ours.empty() && !floor.empty() && probe == Probe(floor) &&
                             probe.find("h264,640,480,250") != std::string::npos,
                         "ffprobe reads " + probe + " and " + Probe(floor)))
        return;
    using Clock = std::chrono::steady_clock;
    double oursNs = 0, floorNs = 0;
    for (auto _ : state) {
        fs::remove_all(b.dir.Path() + "/ours");
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(OursRecord(b));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(FloorRemux(b));
        const auto t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        floorNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["ours_us_per_frame"] = oursNs / 1e3 / kFrames / static_cast<double>(state.iterations());
    state.counters["floor_us_per_frame"] = floorNs / 1e3 / kFrames / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursNs / floorNs;
}

}  // namespace

BENCHMARK(BM_RecordPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
