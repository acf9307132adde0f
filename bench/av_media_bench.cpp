// The host AV engine's media path. "camera to sink": frames per second from nexsim's camera over
// loopback, unpaced, through the engine's media session (frame reading, decoding, conversion to
// BGRA) into a render sink, at 640×480 and 1280×720. "decode": the engine's decode-and-convert of
// one access unit against libavformat, libavcodec and libswscale decoding the same file to BGRA in
// the same process (as `ffmpeg -i FILE -pix_fmt bgra -f null -`, one decoding thread like ours);
// both must give the same picture count and checksum before anything is timed; the counter "ratio"
// is our time over theirs (goal 1.2 or less).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bench/bench_check.h"
#include "platform/base/log.h"
#include "platform/host/av_media_session.h"
#include "platform/host/h264_decoder.h"
#include "sim/sim_camera_fixture.h"
#include "sim/sim_camera_media.h"

namespace {

// Both benchmarks run on one fixture of 250 coded units. They first check that all 250 are there,
// since this number is also the divisor of the per-frame times and the count at which the sink's
// wait ends.
constexpr uint32_t kFrames = 250;

// Makes a fixture at first use and keeps it for the process, so that its cost stays out of the
// timed loops. The key is the width alone, which is enough while the sizes in use, 640 and 1280,
// differ in it. A failed attempt is kept too, as an empty fixture, so callers compare the unit
// count with kFrames. Map nodes do not move, so a returned reference stays good when another size
// is added.
const sim::CameraFixture& Fixture(uint32_t width, uint32_t height) {
    static std::map<uint32_t, sim::CameraFixture> made;
    auto it = made.find(width);
    if (it == made.end()) {
        const std::string dir = std::filesystem::temp_directory_path().string();
        it = made.emplace(width, sim::MakeCameraFixture(dir, width, height, kFrames).value_or(sim::CameraFixture{}))
                 .first;
    }
    return it->second;
}

// FNV-1a over the pictures, so both sides can be compared without keeping them.
struct Checksum {
    uint64_t value = 1469598103934665603ULL;
    uint32_t count = 0;
    void Add(const uint8_t* p, size_t n) {
        // XOR first, then multiply, wrapping modulo 2^64; each byte depends on those before it, so
        // the order of the pictures counts as well as their content.
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ULL;
        ++count;
    }
    bool operator==(const Checksum&) const = default;
};

// A new decoder for each call, as in FloorDecode, so both sides pay for their setup. A unit that
// yields no picture is passed over without being counted, which then shows as a count below
// kFrames.
Checksum OursDecode(const sim::CameraFixture& f, bool sum) {
    host::H264Decoder decoder;
    // BGRA takes four bytes a pixel: 640×480 needs 1,228,800. The one buffer is overwritten by
    // each picture.
    std::vector<uint8_t> image(size_t{f.dwWidth} * f.dwHeight * 4);
    Checksum out;
    for (const auto& unit : f.units) {
        if (decoder.Decode(reinterpret_cast<const uint8_t*>(unit.data()), unit.size()) !=
            host::H264Decoder::Result::kPicture)
            continue;
        decoder.ConvertTo(f.dwWidth, f.dwHeight, image.data());
        // Timed runs pass false: hashing every byte would add the same cost to both sides and pull
        // the ratio towards 1.
        if (sum) out.Add(image.data(), image.size());
        else ++out.count;
    }
    return out;
}

Checksum FloorDecode(const sim::CameraFixture& f, bool sum) {
    Checksum out;
    AVFormatContext* format = nullptr;
    // A file that does not open gives a count of 0, which cannot match kFrames in BM_Decode's
    // check.
    if (avformat_open_input(&format, f.strVideoPath.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[0]->codecpar);
    // Has to be set before avcodec_open2, which sets up the decoder's threads.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scale = nullptr;
    std::vector<uint8_t> image(size_t{f.dwWidth} * f.dwHeight * 4);
    // One packet may release no picture or several, so this takes frames until the decoder wants
    // more input or has ended.
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // Makes the scaler at the first frame and hands the same one back while size and pixel
            // format stay unchanged.
            scale = sws_getCachedContext(scale, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr,
                                         nullptr);
            // Packed BGRA fills only the first plane; the others stay null. A row at width 640 is
            // 2560 bytes.
            uint8_t* planes[4] = {image.data()};
            int strides[4] = {frame->width * 4};
            sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
            if (sum) out.Add(image.data(), image.size());
            else ++out.count;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        drain();
    }
    // A null packet marks the end of the stream, so the last drain gets the frames the decoder
    // still holds back.
    avcodec_send_packet(ctx, nullptr);
    drain();
    sws_freeContext(scale);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return out;
}

void BM_Decode(benchmark::State& state) {
    vx::SetLogLevel(0);
    const auto& f = Fixture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    if (!nexbench::Agree(state, f.units.size() == kFrames, "the fixture was not made")) return;
    const Checksum ours = OursDecode(f, true);
    const Checksum floor = FloorDecode(f, true);
    if (!nexbench::Agree(state, ours == floor && ours.count == kFrames, "picture counts or checksums")) return;
    using Clock = std::chrono::steady_clock;
    // Each iteration runs both decoders, so the benchmark's own time is their sum; the separate
    // times are taken by hand.
    double oursNs = 0, floorNs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(OursDecode(f, false));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(FloorDecode(f, false));
        const auto t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        floorNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // Nanoseconds to milliseconds, then per frame and iteration: 250,000,000 ns in one iteration
    // is 1 ms a frame.
    state.counters["ours_ms_per_frame"] = oursNs / 1e6 / kFrames / static_cast<double>(state.iterations());
    state.counters["floor_ms_per_frame"] = floorNs / 1e6 / kFrames / static_cast<double>(state.iterations());
    state.counters["ratio"] = oursNs / floorNs;
}

// Counts the pictures that reach it.
class CountingSink final : public IAVVideoFrameSink {
public:
    HRESULT OnVideoFrame(uint64_t, uint32_t, const CBIBuffer*, const AVVideoSize*, uint8_t, uint32_t,
                         uint32_t) override {
        // The count changes under the mutex the waiting benchmark holds while it tests it, so no
        // wake-up is lost.
        std::lock_guard lock(mutex);
        ++frames;
        done.notify_all();
        return S_OK;
    }
    HRESULT OnVideoSize(uint64_t, uint32_t, uint8_t* handled, AVVideoSize*, uint8_t, uint32_t) override {
        *handled = 1;
        return S_OK;
    }
    void* GetCaptureSink() override { return nullptr; }
    std::mutex mutex;
    std::condition_variable done;
    uint32_t frames = 0;
};

void BM_CameraToSink(benchmark::State& state) {
    vx::SetLogLevel(0);
    const auto& f = Fixture(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    if (!nexbench::Agree(state, f.units.size() == kFrames, "the fixture was not made")) return;
    std::vector<sim::SimMediaFrame> plan;
    for (const auto& unit : f.units) plan.push_back({1, 0, 1, 0, unit});
    // The callback refers to `plan` and copies it for each call; `plan` is declared first so that
    // it outlives the camera.
    sim::SimCameraMedia camera([&](const std::string&, uint32_t) { return std::optional(plan); });
    camera.SetPaced(false);
    uint64_t frames = 0;
    for (auto _ : state) {
        // Declared before the session, which reaches it through a plain pointer, so it is
        // destroyed after it.
        CountingSink sink;
        auto targets = std::make_shared<host::AVMediaTargets>();
        targets->bVideo = targets->bDecoding = true;
        targets->pSink = &sink;
        host::AVMediaSession session({"127.0.0.1", camera.Port(), std::string(16, 't'), 1}, {}, targets,
                                     [](uint32_t, uint32_t) {});
        session.Start();
        std::unique_lock lock(sink.mutex);
        // The condition is tested before the first wait, so frames that came between Start and the
        // lock count too.
        if (!sink.done.wait_for(lock, std::chrono::seconds(60), [&] { return sink.frames == kFrames; })) {
            state.SkipWithError("the frames did not all arrive");
            break;
        }
        frames += sink.frames;
    }
    // A rate over the elapsed time, session start included: 250 frames in 0.5 s give 500.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

// Wall time, because this thread mostly sleeps in the wait; its CPU time would make the frame rate
// far too high.
BENCHMARK(BM_CameraToSink)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
