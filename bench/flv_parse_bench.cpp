// FLV parsing of the pull test (the tag parser with its key-frame scanner) against libavformat's
// FLV demuxer reading the same 64 MiB stream from memory (a custom AVIOContext, av_read_frame),
// in the same run. Both must find the same video frames and key frames before anything is timed;
// the counter "ratio" is the demuxer's time over ours (goal: 1.0 or more). The stream is an
// ffmpeg-made FLV whose tags are repeated, time stamps shifted, up to 64 MiB.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_check.h"
#include "camera/vqt/flv_tag_parser.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/log.h"

namespace {

constexpr size_t kStreamBytes = 64u << 20;

// The defaulted equality compares both fields, so a run that finds the right frames but the wrong
// key frames still counts as a mismatch.
struct Counts {
    uint64_t frames = 0;
    uint64_t keys = 0;
    bool operator==(const Counts&) const = default;
};

class CountingEvents final : public vqt::testing::RecordingProbeEvents {
public:
    // A kind of zero counts as a key frame; any other kind adds only to the frame total.
    void AddVideoBuf(uint32_t kind, uint32_t) override {
        counts.frames += 1;
        counts.keys += kind == 0;
    }
    void AddAudioBuf(const uint8_t*, uint32_t) override {}
    Counts counts;
};

// Each byte goes through uint8_t first, because a plain char of 0x80 or more could sign-extend and
// spoil the higher bits. Bytes 01 02 03 give 66051. The caller must make sure that three bytes
// exist from `at`.
uint32_t Be24(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 | static_cast<uint8_t>(s[at + 2]);
}

// An ffmpeg-made FLV of a few seconds, its tags repeated up to 64 MiB with shifted time stamps.
const std::string& Stream() {
    // Built once, on the first call, and shared afterwards. An empty string means that no stream
    // could be made, and BM_FlvParse then skips.
    static const std::string stream = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "nex_flv_bench.flv").string();
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
            "sine=sample_rate=44100 -t 10 -vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -g 25 -bf 0 "
            "-pix_fmt yuv420p -c:a aac -f flv " + path;
        if (std::system(cmd.c_str()) != 0) return std::string();
        std::ifstream in(path, std::ios::binary);
        const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::filesystem::remove(path);
        if (file.size() < 13) return std::string();
        // The 9-byte FLV header and the 4-byte size field after it may appear only once, so the
        // copies below start at offset 13.
        std::string out = file.substr(0, 13);
        uint32_t shift = 0;
        // The size is checked only between whole passes over the file, so the stream ends on a
        // complete tag and may run somewhat past 64 MiB.
        while (out.size() < kStreamBytes) {
            uint32_t last = 0;
            for (size_t pos = 13; pos + 11 <= file.size();) {
                // A tag is an 11-byte header, its data and a 4-byte trailing size: 100 bytes of
                // data make 115.
                const size_t length = 11 + Be24(file, pos + 1) + 4;
                if (pos + length > file.size()) break;
                std::string tag = file.substr(pos, length);
                // FLV stores the low 24 bits of the time stamp first and its top 8 bits in the
                // byte after them, so 0x01020304 is written back below as 02 03 04 01.
                const uint32_t ts = (Be24(file, pos + 4) | static_cast<uint32_t>(static_cast<uint8_t>(file[pos + 7])) << 24) + shift;
                tag[4] = static_cast<char>(ts >> 16);
                tag[5] = static_cast<char>(ts >> 8);
                tag[6] = static_cast<char>(ts);
                tag[7] = static_cast<char>(ts >> 24);
                out += tag;
                last = ts;
                pos += length;
            }
            // The next copy starts one frame (40 ms at 25 fps) after the last tag: if that was at
            // 9960, the shift becomes 10000.
            shift = last + 40;
        }
        return out;
    }();
    return stream;
}

Counts ParseOurs(const std::string& s) {
    auto events = std::make_shared<CountingEvents>();
    vqt::FlvTagParser parser(events);
    const auto* data = reinterpret_cast<const uint8_t*>(s.data());
    size_t pos = 0;
    // The parser sets the pace: each Feed returns the size of the chunk it wants next, and the
    // loop stops once that chunk would pass the end of the data.
    for (uint32_t want = vqt::FlvTagParser::kFileHeaderChunk; pos + want <= s.size();) {
        const uint32_t next = parser.Feed(data + pos, want);
        pos += want;
        want = next;
    }
    return events->counts;
}

// A read cursor over a borrowed string, which must outlive the demuxer using it.
struct Memory {
    const std::string* s;
    size_t pos;
};

int ReadMemory(void* opaque, uint8_t* buf, int size) {
    auto* m = static_cast<Memory*>(opaque);
    // `pos` never passes the size, so this subtraction cannot wrap.
    const size_t n = std::min(static_cast<size_t>(size), m->s->size() - m->pos);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, m->s->data() + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

Counts ParseLavf(const std::string& s) {
    Counts counts;
    Memory memory{&s, 0};
    const int ioSize = 1 << 16;
    // libavformat may replace this buffer while reading, so it must come from av_malloc and is
    // freed at the end through io->buffer, not through this pointer.
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    AVIOContext* io = avio_alloc_context(ioBuffer, ioSize, 0, &memory, ReadMemory, nullptr, nullptr);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    // On failure this call frees the context itself, and the counts stay zero. With a
    // caller-supplied pb, closing the input leaves the I/O context to be freed below.
    if (avformat_open_input(&ctx, nullptr, av_find_input_format("flv"), nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(ctx, packet) >= 0) {
            if (ctx->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                counts.frames += 1;
                counts.keys += (packet->flags & AV_PKT_FLAG_KEY) != 0;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&ctx);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return counts;
}

void BM_FlvParse(benchmark::State& state) {
    vx::SetLogLevel(0);
    const std::string& s = Stream();
    if (s.empty()) return state.SkipWithError("no fixture: is ffmpeg installed?");
    const Counts ours = ParseOurs(s);
    const Counts lavf = ParseLavf(s);
    if (!nexbench::Agree(state, ours == lavf && ours.frames > 0, "video frames or key frames")) return;
    double oursSeconds = 0, lavfSeconds = 0;
    for (auto _ : state) {
        // Both parsers run back to back in each iteration, so the benchmark's own time covers the
        // two together and only these separate sums tell them apart.
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ParseOurs(s));
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ParseLavf(s));
        const auto t2 = std::chrono::steady_clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        lavfSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["frames"] = static_cast<double>(ours.frames);
    state.counters["ours_MiB_s"] = static_cast<double>(s.size()) * static_cast<double>(state.iterations()) / oursSeconds / (1 << 20);
    state.counters["lavf_MiB_s"] = static_cast<double>(s.size()) * static_cast<double>(state.iterations()) / lavfSeconds / (1 << 20);
    state.counters["ratio"] = lavfSeconds / oursSeconds;
}
BENCHMARK(BM_FlvParse)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
