// The video renderer's frame intake: a decoded BGRA frame turned through one of the eight transforms
// into the device's write texture (CNEXAVRender::TakeFrame, with its look-up, lock, texture cache and
// redraw posting), at 640×480 and 1280×720, against a plain copy of the same bytes into a texture.
// Before timing, the texture must hold what the transform gives. The counter "ratio" is the intake's
// time over the plain copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_check.h"
#include "camera/av_render.h"
#include "camera/video_transform.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"

namespace {

using Clock = std::chrono::steady_clock;

// The device, source and rotation whose orientation is transform `t`.
struct Source {
    uint64_t din;
    uint32_t source;
    uint8_t rotation;
};
constexpr Source kSources[8] = {{1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {0, 0, 2}, {0, 0, 1}, {0, 0, 0}, {0, 0, 3}};

std::vector<uint8_t> Pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bytes(size_t{w} * h * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093);
    return bytes;
}

// Nanoseconds per plain copy of a frame into a texture of its size.
double PlainCopyNs(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
    Pellum32::HTEXTURE texture = Pellum32::CreateTexture(w, h);
    constexpr int kRounds = 200;
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        Pellum32::TextureBits bits;
        Pellum32::LockTextureBits(texture, &bits);
        std::memcpy(bits.pBits, frame.data(), frame.size());
        Pellum32::UnlockTextureBits(texture);
        benchmark::ClobberMemory();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
    Pellum32::DeleteTexture(texture);
    return ns;
}

void BM_Intake(benchmark::State& state) {
    const auto t = static_cast<uint32_t>(state.range(0));
    const auto w = static_cast<uint32_t>(state.range(1)), h = w == 640 ? 480u : 720u;
    const Source& s = kSources[t];
    const std::vector<uint8_t> bytes = Pattern(w, h);
    const CBIBuffer frame(bytes);
    const AVVideoSize size{w, h};
    Util::Misc::InitAsyncMsgLoops(false);
    std::unique_ptr<camera::CNEXAVRender> render;
    CComPtr<ui::Element> element;
    Util::Misc::RunOnMainLoop([&] {
        render = std::make_unique<camera::CNEXAVRender>();
        element = ui::Element::Create(ui::Kind::kContainer);
        render->Attach(s.din, element->AsElement(), 1);
    });
    // Two intakes and a redraw put the first frame on show.
    render->TakeFrame(s.din, &frame, &size, s.rotation, s.source);
    Util::Misc::RunOnMainLoop([&] { render->Redraw(); });
    std::vector<uint8_t> shown, expected(bytes.size());
    AVVideoSize shownSize;
    render->CopyShownPicture(s.din, shown, shownSize);
    camera::TransformPixels(t, bytes.data(), bytes.size(), w, h, expected.data(), expected.size());
    if (nexbench::Agree(state, shown == expected, "the texture after transform " + std::to_string(t))) {
        double intakeNs = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(render->TakeFrame(s.din, &frame, &size, s.rotation, s.source));
            intakeNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        }
        state.counters["ratio"] = intakeNs / static_cast<double>(state.iterations()) / PlainCopyNs(bytes, w, h);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    }
    Util::Misc::RunOnMainLoop([&] {
        render.reset();
        element.Release();
    });
    Util::Misc::ShutdownAsyncMsgLoops();
}

BENCHMARK(BM_Intake)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {640, 1280}})->ArgNames({"transform", "width"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
