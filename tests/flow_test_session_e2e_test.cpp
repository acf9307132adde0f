// The upload test session end to end: the sample file downloaded from nginx's static location or
// from the sim stream server's scripts, pushed to nginx's RTMP module, and the attempt's figures.
// The session lives on the host's main loop; peers run in real time and waits are safety caps.
#include "camera/vqt/flow_test_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "camera/vqt/heart_beat_worker.h"
#include "camera/vqt/test_clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "sim/stream_server.h"
#include "tests/media_tools.h"
#include "tests/nginx_peer.h"

namespace vqt {
namespace {

using testing::FreePort;
using testing::Nginx;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t VideoBytes(const std::string& flv, uint32_t* tags) {
    uint32_t bytes = 0;
    *tags = 0;
    for (size_t p = 13; p + 11 <= flv.size();) {
        const uint32_t size = ReadBigEndian(reinterpret_cast<const uint8_t*>(&flv[p + 1]), 3);
        if (flv[p] == 9) {
            bytes += size;
            *tags += 1;
        }
        p += 11 + size + 4;
    }
    return bytes;
}

class FlowTestSessionTest : public ::testing::Test {
protected:
    FlowTestSessionTest() { Util::Misc::InitAsyncMsgLoops(false); }
    ~FlowTestSessionTest() override {
        OnMain([&] { m_session.reset(); });
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    static void OnMain(const std::function<void()>& block) { ASSERT_TRUE(Util::Misc::RunOnMainLoop(block)); }
    // Waits (real time, as a safety cap) until `done` holds on the main loop.
    static bool WaitFor(const std::function<bool()>& done, int capMs = 40000) {
        for (int i = 0; i < capMs / 10; ++i) {
            bool ok = false;
            Util::Misc::RunOnMainLoop([&] { ok = done(); });
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Start(const VideoTestParam& param, uint32_t tryCount = 0, VideoTestLimits limits = VideoTestLimits::FromSettings()) {
        OnMain([&] {
            if (!m_session) {
                m_session = std::make_shared<CFlowTestSession>(limits);
                m_session->SetHeartBeatSender([this](uint32_t frameTime) {
                    std::lock_guard lock(m_beatLock);
                    m_beats.push_back(frameTime);
                });
            }
            EXPECT_TRUE(m_session->StartDownload(param, tryCount));
        });
    }
    // The attempt's result once it ended.
    VideoTestResult End(int capMs = 40000) {
        EXPECT_TRUE(WaitFor([&] { return !m_session->IsAttemptRunning(); }, capMs));
        VideoTestResult r;
        OnMain([&] { r = m_session->Result(); });
        return r;
    }
    size_t Beats() {
        std::lock_guard lock(m_beatLock);
        return m_beats.size();
    }

    vx::testing::ScopedTempDir m_dir{"nex_flow_session"};
    std::shared_ptr<CFlowTestSession> m_session;
    std::mutex m_beatLock;
    std::vector<uint32_t> m_beats;
};

VideoTestParam UploadParam(const std::string& src, const std::string& upload) {
    VideoTestParam p;
    p.dwFlowMethod = 1;
    p.strFlowSrcUrl = Util::Convert::Utf8ToWS(src);
    p.strFlowUploadUrl = Util::Convert::Utf8ToWS(upload);
    p.dwFrameBufSize = 1000;
    return p;
}

// The file nginx serves, byte for byte as curl fetches it, goes out in one pass; the attempt
// reports success with the file's figures and heartbeats from the first frame to the stop.
TEST_F(FlowTestSessionTest, DownloadsFromNginxAndPushesOnePass) {
    Nginx nginx(m_dir.Path());
    const std::string sample = nginx.StaticDir() + "/sample.flv";
    testing::MakeUploadSample(sample, 6);
    std::filesystem::permissions(sample, std::filesystem::perms::all);
    const std::string bytes = ReadFile(sample);
    const std::string fetched = m_dir.Path() + "/fetched.flv";
    testing::Shell("curl -s -o " + fetched + " " + nginx.HttpUrl("sample.flv"));
    ASSERT_EQ(ReadFile(fetched), bytes);
    uint32_t tags = 0;
    const uint32_t videoBytes = VideoBytes(bytes, &tags);
    VideoTestParam param = UploadParam(nginx.HttpUrl("sample.flv"), nginx.Url("session"));
    param.dwMaxUploadLen = videoBytes + 1;
    Start(param);
    const VideoTestResult r = End();
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwUploadFrameCnt, tags);
    EXPECT_EQ(r.dwUploadSize, videoBytes);
    EXPECT_EQ(r.dwFrameRate, 25u);
    EXPECT_EQ(r.dwVideoResolution, 83886800u);
    EXPECT_EQ(r.dwAudioSampleRate, 44100u);
    EXPECT_EQ(r.dwFlowMethod, 1u);
    EXPECT_NEAR(static_cast<double>(r.dwUploadDuration), 6000.0, 300.0);
    EXPECT_EQ(r.nDownloadTime, r.dwFileDownloadTime);
    // At the first frame, after 5 s, and at the stop.
    EXPECT_EQ(Beats(), 3u);
    bool testActive = true;
    OnMain([&] {
        testActive = m_session->IsTestActive();
        m_session.reset();  // released right after its stop
    });
    EXPECT_FALSE(testActive);
    EXPECT_EQ(testing::ProbeVideo(nginx.Recording("session")).size(), testing::ProbeVideo(sample).size());
}

TEST_F(FlowTestSessionTest, DownloadFailures) {
    constexpr int32_t kPushStarted = -1;
    sim::StreamServer server;
    server.SetScript("/missing", sim::StreamScript::Answer(404, "no"));
    for (int i = 0; i < 11; ++i) server.SetScript("/r" + std::to_string(i), sim::StreamScript::Redirect(server.Url("/r" + std::to_string(i + 1))));
    server.SetScript("/r11", sim::StreamScript::Answer(200, "flv"));
    server.SetScript("/cut", sim::StreamScript::Cut(std::string(1000, 'x'), 100));
    server.SetScript("/big", sim::StreamScript::Answer(200, std::string(17, 'x')));
    server.SetScript("/bigLive", sim::StreamScript::Live(std::string(17, 'x')));
    server.SetScript("/away", sim::StreamScript::Redirect("http://elsewhere.invalid/x.flv"));
    server.SetScript("/same", sim::StreamScript::Answer(304));
    VideoTestLimits limits;
    limits.maxSampleBytes = 16;
    const struct Case {
        const char* name;
        std::string url;
        int32_t result;
    } cases[] = {
        {"404", server.Url("/missing"), 151},
        {"eleven redirects", server.Url("/r0"), 106},
        {"a refused connection", "http://127.0.0.1:" + std::to_string(FreePort()) + "/x.flv", 151},
        {"a cut body", server.Url("/cut"), 151},
        {"a body above the cap", server.Url("/big"), 151},
        {"a body of no announced length above the cap", server.Url("/bigLive"), 151},
        {"a redirect to an unlisted host", server.Url("/away"), 151},
        // Not modified counts as downloaded: the push starts, and its reader refuses the empty file.
        {"not modified", server.Url("/same"), kPushStarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(UploadParam(c.url, "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x"), 0, limits);
        const VideoTestResult r = End(10000);
        if (c.result == kPushStarted) {
            // The reader refusing the empty file or the sender's closed port, whichever is first.
            EXPECT_TRUE(r.nResult == 155 || r.nResult == 104) << r.nResult;
        } else {
            EXPECT_EQ(r.nResult, c.result);
        }
        EXPECT_EQ(r.dwFrameBufSize, 0u);  // no sample was taken
        bool active = true;
        bool downloaded = false;
        OnMain([&] {
            active = m_session->IsTestActive();
            downloaded = m_session->IsDownloaded();
        });
        if (c.result == kPushStarted) {
            EXPECT_TRUE(downloaded);
        }
        EXPECT_FALSE(active);
    }
    EXPECT_EQ(Beats(), 0u);
}

// The test's time-out or its download deadline before the file is in: 160, the download given up.
TEST_F(FlowTestSessionTest, AStopBeforeTheFileIsInReports160) {
    sim::StreamServer server;
    server.SetScript("/stall.flv", sim::StreamScript::Silent());
    for (const int32_t stop : {100, 160}) {
        SCOPED_TRACE(stop);
        Start(UploadParam(server.Url("/stall.flv"), "rtmp://127.0.0.1:1/live/x"));
        ASSERT_TRUE(WaitFor([&] { return server.Connections() > 0; }));
        OnMain([&] {
            EXPECT_TRUE(m_session->IsRunning());
            m_session->StopTest(stop);
            EXPECT_EQ(m_session->Result().nResult, 160);
            EXPECT_FALSE(m_session->IsRunning());
            EXPECT_FALSE(m_session->IsDownloaded());
        });
    }
}

// With tries left, a failed download leaves the test active for its retry, which downloads again;
// attempts whose connect fails leave no heartbeat behind.
TEST_F(FlowTestSessionTest, RetriesDownloadAgainAndFailedConnectsLeaveNoHeartbeat) {
    sim::StreamServer server;
    server.SetScript("/sample.flv", sim::StreamScript::Answer(404));
    VideoTestParam param = UploadParam(server.Url("/sample.flv"), "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x");
    param.dwRetryCnt = 3;
    Start(param, 0);
    EXPECT_EQ(End(10000).nResult, 151);
    bool active = false;
    OnMain([&] { active = m_session->IsTestActive(); });
    EXPECT_TRUE(active);
    const std::string sample = m_dir.Path() + "/sample.flv";
    testing::MakeUploadSample(sample, 1);
    server.SetScript("/sample.flv", sim::StreamScript::Answer(200, ReadFile(sample)));
    for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Start(param, attempt);
        EXPECT_EQ(End(15000).nResult, 104);
        bool downloaded = false;
        OnMain([&] { downloaded = m_session->IsDownloaded(); });
        EXPECT_TRUE(downloaded);
    }
    EXPECT_EQ(server.Connections(), 4);
    OnMain([&] { active = m_session->IsTestActive(); });
    EXPECT_FALSE(active);
    EXPECT_EQ(Beats(), 0u);
    EXPECT_EQ(HeartBeatWorker::Running(), 0);
}

// Attempt after attempt on one session, each stopped mid-push: each has its own heartbeat thread
// while it pushes, and none is left running once it ended.
TEST_F(FlowTestSessionTest, AttemptsInARowLeaveNoHeartbeatThreadBehind) {
    Nginx nginx(m_dir.Path());
    const std::string sample = nginx.StaticDir() + "/sample.flv";
    testing::MakeUploadSample(sample, 2);
    std::filesystem::permissions(sample, std::filesystem::perms::all);
    VideoTestParam param = UploadParam(nginx.HttpUrl("sample.flv"), nginx.Url("again"));
    param.dwRetryCnt = 3;
    for (uint32_t attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const size_t before = Beats();
        Start(param, attempt);
        ASSERT_TRUE(WaitFor([&] { return Beats() > before; }));
        EXPECT_EQ(HeartBeatWorker::Running(), 1);
        OnMain([&] { m_session->StopTest(100); });
        End();
        EXPECT_EQ(HeartBeatWorker::Running(), 0);
    }
}

// The checks the test's timers drive: before the first frame they take no sample and wait; the
// duration check, every 100 ms, ends the replay once the maximum upload duration has passed.
TEST_F(FlowTestSessionTest, TheDurationCheckEndsTheReplay) {
    Nginx nginx(m_dir.Path());
    const std::string sample = nginx.StaticDir() + "/sample.flv";
    testing::MakeUploadSample(sample, 1);
    std::filesystem::permissions(sample, std::filesystem::perms::all);
    VideoTestParam param = UploadParam(nginx.HttpUrl("sample.flv"), nginx.Url("duration"));
    param.dwMaxUploadDuration = 3000;
    Start(param);
    OnMain([&] {
        EXPECT_TRUE(m_session->CheckFrameBuffer());
        EXPECT_TRUE(m_session->CheckUploadDuration());
    });
    bool running = true;
    for (int i = 0; i < 300 && running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        OnMain([&] {
            m_session->CheckFrameBuffer();
            running = m_session->CheckUploadDuration();
        });
    }
    const VideoTestResult r = End();
    EXPECT_EQ(r.nResult, 0);
    EXPECT_GE(r.dwUploadDuration, 3000u);
    EXPECT_LE(r.dwUploadDuration, 3200u);
    // The file's 25 frames went out more than twice over.
    EXPECT_GT(r.dwUploadFrameCnt, 50u);
    OnMain([&] {
        EXPECT_FALSE(m_session->CheckFrameBuffer());
        EXPECT_FALSE(m_session->StartCheckCpu());
    });
}

// A stop in the middle of a push, with the session released at once: the threads end on their
// own, the heartbeat worker has been joined with its last heartbeat.
TEST_F(FlowTestSessionTest, AStopMidPushAndAnImmediateRelease) {
    Nginx nginx(m_dir.Path());
    const std::string sample = nginx.StaticDir() + "/sample.flv";
    testing::MakeUploadSample(sample, 2);
    std::filesystem::permissions(sample, std::filesystem::perms::all);
    Start(UploadParam(nginx.HttpUrl("sample.flv"), nginx.Url("stop")));
    ASSERT_TRUE(WaitFor([&] { return Beats() > 0; }));
    OnMain([&] {
        m_session->StopTest(100);
        EXPECT_EQ(m_session->Result().nResult, 100);
        m_session.reset();
    });
    EXPECT_EQ(Beats(), 2u);
}

}  // namespace
}  // namespace vqt
