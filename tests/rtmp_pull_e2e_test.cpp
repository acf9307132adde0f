// The RTMP pull against nginx with its RTMP module, fed by ffmpeg, and against loopback peers that
// stay silent or count connections; ffprobe of nginx's recording is the oracle of what was
// published (tests/nginx_peer.h). The peers run in real time; waits are bounded safety caps.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "camera/vqt/stream_recv_thread.h"
#include "camera/vqt/testing/recording_probe_events.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"
#include "sim/delayed_relay.h"
#include "sim/stream_server.h"
#include "tests/media_tools.h"
#include "tests/nginx_peer.h"

namespace vqt {
namespace {

using testing::RecordedFrame;
using testing::FreePort;
using testing::Nginx;
using testing::ProbeVideo;
using testing::RecordingProbeEvents;
using testing::Shell;

// Publishes `seconds` of H.264 (a key frame every 25 frames, no B-frames) and AAC at real pace.
void Publish(const std::string& url, int seconds, const std::string& videoOptions, bool audioOnly = false) {
    const std::string video = audioOnly ? "" : " -f lavfi -i testsrc=size=320x240:rate=25";
    const std::string codecs = audioOnly ? " -c:a aac" : " -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p " + videoOptions + " -c:a aac";
    Shell("ffmpeg -hide_banner -loglevel error -re" + video + " -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
          std::to_string(seconds) + codecs + " -f flv " + url + " 2>&1");
}

struct Pull {
    std::shared_ptr<RecordingProbeEvents> events = std::make_shared<RecordingProbeEvents>();
    std::shared_ptr<StreamRecvThread> thread;

    explicit Pull(const std::string& url, uint32_t useMethod = 1, uint32_t maxRecvLen = 0,
                  VideoTestLimits limits = VideoTestLimits::FromSettings()) {
        thread = std::make_shared<StreamRecvThread>(events, std::move(limits));
        VideoTestParam param;
        param.strUrl = Util::Convert::Utf8ToWS(url);
        param.eProtocol = 3;
        param.dwUseMethod = useMethod;
        param.dwMaxRecvLen = maxRecvLen;
        thread->SetParam(param);
        EXPECT_TRUE(thread->Start());
    }
    // The figures of OnStreamRecvEnd, once it came.
    PullFigures End() {
        EXPECT_TRUE(thread->WaitStopped(40000));
        auto lock = events->Locked();
        EXPECT_EQ(events->pullEnds.size(), 1u);
        return events->pullEnds.empty() ? PullFigures{-1} : events->pullEnds.front();
    }
};

class RtmpPullTest : public ::testing::Test {
protected:
    vx::testing::ScopedTempDir m_dir{"nex_rtmp_pull"};
};

// The frames delivered equal the recorded video packets, one per picture, whatever the slices.
TEST_F(RtmpPullTest, FramesMatchTheRecordingAndThePublisherEndingEndsThePull) {
    Nginx nginx(m_dir.Path());
    const struct {
        const char* name;
        const char* options;
    } cases[] = {{"one slice", ""}, {"four slices", "-x264-params slices=4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.options[0] ? "four" : "one";
        Pull pull(nginx.Url(stream));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the player waits on the idle stream
        Publish(nginx.Url(stream), 3, c.options);
        const PullFigures f = pull.End();
        EXPECT_EQ(f.nResult, 120);
        EXPECT_GT(f.nPkgSize, 0u);
        // The first packet counts from the TCP connect, so it includes the stages after it.
        EXPECT_GE(f.nFirstDelay, f.nHandShakeTime + f.nStreamConnectTime);
        EXPECT_NE(f.dwRtmpRefTime, 0u);
        EXPECT_EQ(f.dwServerIp, 0x7F000001u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recording is closed
        const std::vector<RecordedFrame> recorded = ProbeVideo(nginx.Recording(stream));
        const std::vector<RecordedFrame> frames = pull.events->frames;
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames.size(), recorded.size());
        const uint32_t offset = recorded[0].timestamp - frames[0].timestamp;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].kind, recorded[i].kind) << i;
            EXPECT_EQ(frames[i].timestamp + offset, recorded[i].timestamp) << i;
            if (i > 0) {
                EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << i;
            }
        }
    }
}

TEST_F(RtmpPullTest, EndsOfAPull) {
    Nginx nginx(m_dir.Path());
    const struct Case {
        const char* name;
        uint32_t useMethod;
        uint32_t maxRecvLen;
        bool audioOnly;
        uint32_t stopAfterMs;  // a stop by the test while the publisher goes on, 0 for none
        int32_t result;
    } cases[] = {
        {"use method 2 ends at the first packet", 2, 0, false, 0, 0},
        {"the maximum receive length", 1, 1000000, false, 0, 0},
        {"audio only", 1, 0, true, 1500, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = std::string("s") + std::to_string(&c - cases);
        Pull pull(nginx.Url(stream), c.useMethod, c.maxRecvLen);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Noise keeps the encoder from squeezing the picture, so a megabyte comes within seconds.
        std::thread publisher([&] { Publish(nginx.Url(stream), 6, "-vf noise=alls=60:allf=t -qp 10", c.audioOnly); });
        if (c.stopAfterMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopAfterMs));
            pull.thread->RequestStop();
        }
        const PullFigures f = pull.End();
        publisher.join();
        EXPECT_EQ(f.nResult, c.result);
        if (c.maxRecvLen) {
            EXPECT_GE(f.nPkgSize, c.maxRecvLen);
        }
        if (c.audioOnly) {
            EXPECT_GT(f.nPkgSize, 0u);
            EXPECT_TRUE(pull.events->frames.empty());
        }
    }
}

TEST_F(RtmpPullTest, ConnectFailures) {
    sim::StreamServer silent;
    silent.SetScript("/", sim::StreamScript::Silent());
    VideoTestLimits invalidAllowed;
    invalidAllowed.allowedHosts.push_back("*.invalid");
    const struct Case {
        const char* name;
        std::string url;
        int32_t result;
    } cases[] = {
        {"closed port", "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x", 104},
        {"unknown host", "rtmp://no-such-host.invalid/live/x", 103},
        {"silent peer", "rtmp://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x", 115},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pull pull(c.url, 1, 0, invalidAllowed);
        EXPECT_EQ(pull.End().nResult, c.result);
    }
}

// A stop made while the peer holds the handshake ends the pull when the connect returns.
TEST_F(RtmpPullTest, AStopDuringTheHandshakeIsKept) {
    sim::StreamServer silent;
    silent.SetScript("/", sim::StreamScript::Silent());
    Pull pull("rtmp://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x");
    for (int i = 0; i < 500 && silent.Connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pull.thread->RequestStop();
    pull.End();
    EXPECT_TRUE(pull.thread->WasAskedToStop());
    EXPECT_TRUE(pull.events->frames.empty());
    EXPECT_EQ(silent.Connections(), 1);
}

// A stop made while the server holds the handshake is kept: once the server answers and the
// connect returns, the pull ends before any media, though the stream plays.
TEST_F(RtmpPullTest, AStopWhileTheServerHoldsTheHandshakeEndsThePullBeforeMedia) {
    Nginx nginx(m_dir.Path());
    std::thread publisher([&] { Publish(nginx.Url("held"), 4, ""); });
    sim::DelayedRelay relay(nginx.Port(), std::chrono::milliseconds(2000));
    Pull pull("rtmp://127.0.0.1:" + std::to_string(relay.Port()) + "/live/held");
    for (int i = 0; i < 500 && relay.Connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pull.thread->RequestStop();
    const PullFigures f = pull.End();
    publisher.join();
    EXPECT_EQ(relay.Relayed(), 1) << "the server was reached";
    EXPECT_GT(relay.BytesToClients(), 0u) << "the server answered the handshake";
    EXPECT_TRUE(pull.events->frames.empty());
    EXPECT_EQ(f.nPkgSize, 0u);
}

// Options after the URL never reach the library: no proxy is contacted, nothing is fetched or written.
TEST_F(RtmpPullTest, OptionsBehindTheUrlAreRefused) {
    sim::StreamServer proxy;
    sim::StreamServer swf;
    const std::string home = m_dir.Path() + "/home";
    std::filesystem::create_directories(home);
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    for (const std::string& tail : {" socks=127.0.0.1:" + std::to_string(proxy.Port()),
                                    " swfUrl=http://127.0.0.1:" + std::to_string(swf.Port()) + "/p.swf swfVfy=1"}) {
        SCOPED_TRACE(tail);
        Pull pull("rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x" + tail);
        EXPECT_EQ(pull.End().nResult, 103);
    }
    setenv("HOME", savedHome.c_str(), 1);
    EXPECT_EQ(proxy.Connections(), 0);
    EXPECT_EQ(swf.Connections(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(home));
}

}  // namespace
}  // namespace vqt
