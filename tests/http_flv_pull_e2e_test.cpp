// The native HTTP-FLV download and receive buffer against real peers on loopback: the sim stream
// server (scripted answers) and ffmpeg's HTTP output, with ffmpeg-made fixtures and ffprobe as the
// oracle of what the stream holds. The peers run in real time; waits are bounded safety caps.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>

#include "camera/vqt/http_flv_buffer_thread.h"
#include "camera/vqt/http_flv_download.h"
#include "camera/vqt/jitter_buffer_thread.h"
#include "camera/vqt/testing/no_perf_counter.h"
#include "platform/base/clock.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "sim/stream_server.h"
#include "tests/media_tools.h"

namespace vqt {
namespace {

using testing::RecordedFrame;
using testing::FreePort;
using testing::ProbeVideo;
using testing::RecordingProbeEvents;
using testing::Shell;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An H.264 + AAC FLV of `seconds`, 25 frames a second, a key frame every 25, no B-frames; its
// time stamps start at `offsetS` seconds.
std::string MakeFlv(const std::string& dir, const std::string& name, int seconds, int offsetS = 0) {
    const std::string path = dir + "/" + name;
    Shell("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
        " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 32k -output_ts_offset " +
        std::to_string(offsetS) + " -f flv " + path);
    return path;
}

VideoTestParam Param(const std::string& url) {
    VideoTestParam param;
    param.strUrl = Util::Convert::Utf8ToWS(url);
    param.eProtocol = 1;
    param.dwUseMethod = 1;
    return param;
}

class HttpFlvPullTest : public ::testing::Test {
protected:
    HttpFlvPullTest() { Util::Misc::InitAsyncMsgLoops(false); }
    ~HttpFlvPullTest() override { Util::Misc::ShutdownAsyncMsgLoops(); }

    struct Pull {
        std::shared_ptr<RecordingProbeEvents> events = std::make_shared<RecordingProbeEvents>();
        std::shared_ptr<HttpFlvBufferThread> buffer;
        int32_t code = -1;
        uint32_t status = 0;
    };

    // Downloads `param`'s URL until the download ends; with `buffered`, through a receive buffer
    // whose frames are awaited until `frames` arrived.
    static Pull Download(const VideoTestParam& param, bool buffered = false, size_t frames = 0) {
        Pull pull;
        if (buffered) {
            pull.buffer = std::make_shared<HttpFlvBufferThread>(pull.events);
            pull.events->forward = pull.buffer;
            EXPECT_TRUE(pull.buffer->Start());
        }
        std::shared_ptr<HttpFlvDownload> download;
        EXPECT_TRUE(Util::Misc::RunOnMainLoop([&] {
            download = std::make_shared<HttpFlvDownload>(param, pull.events);
            EXPECT_TRUE(download->Start());
        }));
        WaitFor([&] { return !pull.events->httpEnds.empty(); });
        if (pull.events->httpEnds.empty()) return pull;
        WaitFor([&] {
            auto lock = pull.events->Locked();  // the buffer's thread adds frames
            return pull.events->httpEnds.front().first != 0 || pull.events->frames.size() >= frames;
        });
        Util::Misc::RunOnMainLoop([&] { download.reset(); });
        if (pull.buffer) {
            EXPECT_TRUE(pull.buffer->Stop(5000));
            pull.events->forward = nullptr;  // the buffer holds the events
        }
        auto lock = pull.events->Locked();
        if (!pull.events->httpEnds.empty()) std::tie(pull.code, pull.status) = pull.events->httpEnds.front();
        return pull;
    }

    static void WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            {
                bool ok = false;
                Util::Misc::RunOnMainLoop([&] { ok = done(); });
                if (ok) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the pull did not end in time";
    }

    vx::testing::ScopedTempDir m_dir{"nex_flv_pull"};
};

TEST_F(HttpFlvPullTest, StatusesAndEndsGiveTheirResults) {
    sim::StreamServer server;
    const std::string flv = ReadFile(MakeFlv(m_dir.Path(), "a.flv", 1));
    server.SetScript("/404", sim::StreamScript::Answer(404, "not here"));
    server.SetScript("/cut", sim::StreamScript::Cut(std::string(10, 'F'), 0));
    server.SetScript("/302", sim::StreamScript::Answer(302));
    server.SetScript("/nothing", sim::StreamScript::NoAnswer());
    server.SetScript("/empty", sim::StreamScript::Answer(200));
    server.SetScript("/html", sim::StreamScript::Answer(200, "<html>error</html>"));
    server.SetScript("/flv", sim::StreamScript::Live(flv));
    for (int i = 0; i < 11; ++i) server.SetScript("/r" + std::to_string(i), sim::StreamScript::Redirect(server.Url("/r" + std::to_string(i + 1))));
    server.SetScript("/r11", sim::StreamScript::Redirect(server.Url("/flv")));
    server.SetScript("/ten", sim::StreamScript::Redirect(server.Url("/r3")));
    const struct Case {
        const char* name;
        std::string url;
        int32_t code;
        uint32_t status;
    } cases[] = {
        {"not found", server.Url("/404"), 107, 404},
        {"status 200 and no data", server.Url("/cut"), 105, 200},
        {"a redirect not followed", server.Url("/302"), 200, 302},
        {"no answer at all", server.Url("/nothing"), 114, 0},
        {"no connection", "http://127.0.0.1:" + std::to_string(FreePort()) + "/x", 104, 0},
        {"complete without data", server.Url("/empty"), 123, 200},
        {"not FLV", server.Url("/html"), 110, 200},
        {"the eleventh redirect", server.Url("/r0"), 106, 0},
        {"ten redirects are followed", server.Url("/ten"), 0, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pull pull = Download(Param(c.url));
        EXPECT_EQ(pull.code, c.code);
        EXPECT_EQ(pull.status, c.status);
    }
    const Pull ten = Download(Param(server.Url("/ten")));
    EXPECT_EQ(ten.events->figures.nRedirectCnt, 10u);
    EXPECT_EQ(ten.events->figures.strLastUrl, Util::Convert::Utf8ToWS(server.Url("/flv")));
}

// A redirect to a host off the allow-list ends the attempt before anything connects there.
TEST_F(HttpFlvPullTest, ARedirectToAnUnlistedHostIsNeverFollowed) {
    sim::StreamServer server;
    sim::StreamServer elsewhere;
    elsewhere.SetScript("/x", sim::StreamScript::Answer(200, "FLV"));
    server.SetScript("/away", sim::StreamScript::Redirect("http://127.0.0.2:" + std::to_string(elsewhere.Port()) + "/x"));
    const Pull pull = Download(Param(server.Url("/away")));
    EXPECT_EQ(pull.code, 101);
    EXPECT_EQ(elsewhere.Connections(), 0);
}

TEST_F(HttpFlvPullTest, RequestHeadersFollowTheTable) {
    sim::StreamServer server;
    server.SetScript("/h", sim::StreamScript::Answer(200));
    VideoTestParam param = Param(server.Url("/h"));
    param.headers = {{L"connection", L"Close"}, {L"Accept-Encoding", L"gzip"}, {L"X-Probe", L"1"},
                     {L"Cookie", L"a=b"}, {L"Bad", L"x\r\nInjected: 1"}};
    Download(param);
    VideoTestParam keepAlive = Param(server.Url("/h"));
    keepAlive.headers = {{L"Connection", L"keep-alive"}, {L"accept-encoding", L"IDENTITY"}};
    Download(keepAlive);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Accept-Encoding"), std::string::npos);
    EXPECT_NE(requests[0].find("X-Probe: 1\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("Cookie: a=b\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].find("Injected"), std::string::npos);
    EXPECT_EQ(requests[1].find("Connection:"), std::string::npos);
    EXPECT_NE(requests[1].find("Accept-Encoding: identity\r\n"), std::string::npos);
}

// The frames handed on equal ffprobe's video packets one for one, also past 2^24 ms; a stream
// served whole is counted whole.
TEST_F(HttpFlvPullTest, FramesMatchFfprobeFromTheSimServer) {
    sim::StreamServer server;
    const struct {
        const char* name;
        int offsetS;
    } cases[] = {{"plain", 0}, {"time stamps pass 2^24 ms", 16775}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFlv(m_dir.Path(), std::string("s") + std::to_string(c.offsetS) + ".flv", 4, c.offsetS);
        const std::vector<RecordedFrame> expected = ProbeVideo(path);
        ASSERT_EQ(expected.size(), 100u);
        const std::string body = ReadFile(path);
        server.SetScript("/live", sim::StreamScript::Live(body));
        const uint64_t sentBefore = server.BodyBytesSent();
        const Pull pull = Download(Param(server.Url("/live")), true, expected.size());
        EXPECT_EQ(pull.code, 0);
        EXPECT_EQ(pull.status, 200u);
        EXPECT_EQ(pull.events->frames, expected);
        EXPECT_EQ(pull.events->figures.nPkgSize, server.BodyBytesSent() - sentBefore);
        EXPECT_EQ(pull.events->figures.nPkgSize, body.size());
        EXPECT_EQ(pull.events->figures.dwServerIp, 0x7F000001u);
    }
}

TEST_F(HttpFlvPullTest, MaximumReceiveLengthStopsAtTheChunkCrossingIt) {
    sim::StreamServer server;
    server.SetScript("/big", sim::StreamScript::Answer(200, "FLV" + std::string(3000000, 'x')));
    VideoTestParam param = Param(server.Url("/big"));
    param.dwMaxRecvLen = 1000000;
    const Pull pull = Download(param);
    EXPECT_EQ(pull.code, 0);
    EXPECT_GT(pull.events->figures.nPkgSize, 1000000u);
    EXPECT_LT(pull.events->figures.nPkgSize, 1000000u + 1024 * 1024);
    EXPECT_EQ(pull.events->httpData.size(), pull.events->figures.nPkgSize);
}

// The frames go on to a jitter buffer as the test's relay hands them over.
class JitterFeed final : public RecordingProbeEvents {
public:
    void AddVideoBuf(uint32_t kind, uint32_t timestamp) override {
        RecordingProbeEvents::AddVideoBuf(kind, timestamp);
        if (jitter) jitter->AddVideoBuf(kind, timestamp);
    }
    std::shared_ptr<CJitterBufferThread> jitter;
};

// A scripted 2 s stall in a paced stream: the live measurement counts one stall, and its length is
// within 100 ms of what the same frames give on the manual clock when they arrive as the server's
// send log says.
TEST_F(HttpFlvPullTest, AStallInThePacedStreamIsMeasuredOnce) {
    sim::StreamServer server;
    const std::string path = MakeFlv(m_dir.Path(), "paced.flv", 4);
    server.SetScript("/paced", sim::StreamScript::Paced(ReadFile(path), 1000, 2000));
    auto events = std::make_shared<JitterFeed>();
    auto buffer = std::make_shared<HttpFlvBufferThread>(events);
    events->forward = buffer;
    events->jitter = std::make_shared<CJitterBufferThread>(std::make_shared<RecordingProbeEvents>());
    events->jitter->SetParam(500, 500, 0, 0);
    ASSERT_TRUE(buffer->Start());
    ASSERT_TRUE(events->jitter->Start());
    const uint32_t refTime = GetTickCountms(L"");
    std::shared_ptr<HttpFlvDownload> download;
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
        download = std::make_shared<HttpFlvDownload>(Param(server.Url("/paced")), events);
        EXPECT_TRUE(download->Start());
    }));
    WaitFor([&] { return !events->httpEnds.empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last frames reach the buffer
    VideoTestResult live;
    events->jitter->EndMeasure(live, refTime);
    Util::Misc::RunOnMainLoop([&] { download.reset(); });
    EXPECT_TRUE(buffer->Stop(5000));
    EXPECT_TRUE(events->jitter->WaitStopped(5000));
    events->forward = nullptr;
    EXPECT_EQ(live.nStuckCnt, 1u);

    // The same frames on the manual clock, each in the millisecond the server sent its tag.
    const auto sendLog = server.SendLog();
    vx::ManualClock clock;
    vx::SetClock(&clock);
    {
        testing::NoPerfCounter counter;
        auto model = std::make_shared<CJitterBufferThread>(std::make_shared<RecordingProbeEvents>());
        model->SetParam(500, 500, 0, 0);
        const uint32_t modelRef = GetTickCountms(L"");
        size_t next = 0;
        const uint64_t endMs = sendLog.back().first + 200;
        for (uint64_t ms = 0; ms <= endMs; ++ms) {
            for (; next < events->frames.size(); ++next) {
                const RecordedFrame& f = events->frames[next];
                const auto sent = std::find_if(sendLog.begin(), sendLog.end(), [&](auto& e) { return e.second == f.timestamp; });
                if (sent == sendLog.end() || sent->first > ms) break;
                model->AddVideoBuf(f.kind, f.timestamp);
            }
            model->PlayStep();
            clock.Advance(1);
        }
        VideoTestResult expected;
        model->EndMeasure(expected, modelRef);
        EXPECT_EQ(expected.nStuckCnt, 1u);
        EXPECT_NEAR(static_cast<double>(live.nStuckDuration), static_cast<double>(expected.nStuckDuration), 100.0);
    }
    vx::SetClock(nullptr);
}

// ffmpeg serving FLV over HTTP, once, to the one client that comes.
TEST_F(HttpFlvPullTest, FramesMatchFfprobeFromFfmpegHttpOutput) {
    const std::string path = MakeFlv(m_dir.Path(), "src.flv", 3);
    const std::vector<RecordedFrame> expected = ProbeVideo(path);
    const uint16_t port = FreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.flv";
    std::thread ffmpeg([&] {
        Shell("ffmpeg -hide_banner -loglevel error -i " + path + " -c copy -f flv -listen 1 " + url + " 2>&1");
    });
    // ffmpeg listens once it has opened its input; a pull before that finds no connection.
    Pull pull;
    for (int i = 0; i < 100; ++i) {
        pull = Download(Param(url), true, expected.size());
        if (pull.code != 104) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ffmpeg.join();
    EXPECT_EQ(pull.code, 0);
    EXPECT_EQ(pull.events->frames, expected);
}

// The number of H.264 picture tags of `flv` that end before `offset`.
size_t PicturesBefore(const std::string& flv, size_t offset) {
    size_t pictures = 0;
    for (size_t p = 13; p + 11 <= flv.size();) {
        const size_t size = (static_cast<uint8_t>(flv[p + 1]) << 16) | (static_cast<uint8_t>(flv[p + 2]) << 8) |
                            static_cast<uint8_t>(flv[p + 3]);
        const size_t next = p + 11 + size + 4;
        if (next > offset) break;
        if (flv[p] == 9 && size > 1 && flv[p + 12] == 1) ++pictures;
        p = next;
    }
    return pictures;
}

// A stream damaged on the way: the pull still ends with the download; every picture before the
// damage arrives, and what arrives after it are pictures of the stream, in order, never garbage.
TEST_F(HttpFlvPullTest, ADamagedStreamGivesOnlyTheStreamsPictures) {
    sim::StreamServer server;
    const std::string path = MakeFlv(m_dir.Path(), "damaged.flv", 4);
    const std::vector<RecordedFrame> expected = ProbeVideo(path);
    const std::string whole = ReadFile(path);
    const struct {
        const char* name;
        size_t at, length;
    } cases[] = {
        {"a run of 0xFF in the middle", whole.size() / 2, 64},
        {"a short run early", whole.size() / 5, 7},
        {"the last kilobyte", whole.size() - 1024, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = whole;
        std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(c.at), c.length, '\xFF');
        server.SetScript("/damaged", sim::StreamScript::Live(body));
        const size_t before = PicturesBefore(whole, c.at);
        const Pull pull = Download(Param(server.Url("/damaged")), true, before);
        EXPECT_EQ(pull.code, 0);
        const std::vector<RecordedFrame>& got = pull.events->frames;
        ASSERT_GE(got.size(), before);
        EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(before), got.begin()));
        // The rest is a subsequence of the stream's own pictures.
        auto next = expected.begin() + static_cast<std::ptrdiff_t>(before);
        for (size_t i = before; i < got.size(); ++i) {
            next = std::find(next, expected.end(), got[i]);
            ASSERT_NE(next, expected.end()) << "picture " << i << " at " << got[i].timestamp << " is not the stream's";
            ++next;
        }
    }
}

}  // namespace
}  // namespace vqt
