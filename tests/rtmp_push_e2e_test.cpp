// The upload test's reader and sender pushing ffmpeg-made samples to nginx with its RTMP module;
// ffprobe of nginx's recording is the oracle of what was published, and loopback peers that refuse
// or stay silent stand for failed servers. The push runs at the file's own pace in real time;
// waits are bounded safety caps.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "camera/vqt/flv_read_thread.h"
#include "camera/vqt/send_rtmp_thread.h"
#include "camera/vqt/test_clock.h"
#include "camera/vqt/testing/recording_flow_link.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"
#include "sim/stream_server.h"
#include "tests/media_tools.h"
#include "tests/nginx_peer.h"

namespace vqt {
namespace {

using testing::FreePort;
using testing::Nginx;
using testing::ProbeVideo;
using testing::RecordedFrame;
using testing::RecordingFlowLink;

// The sample's video tags as the sender counts them: sizes in file order.
struct SampleFacts {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> videoSizes;
    uint32_t videoBytes = 0;
    size_t audioTags = 0;
    uint32_t lastTagTimestamp = 0;
};

SampleFacts ReadSample(const std::string& path) {
    SampleFacts f;
    std::ifstream in(path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    for (size_t p = 13; p + 11 <= f.bytes.size();) {
        const uint32_t size = ReadBigEndian(&f.bytes[p + 1], 3);
        const uint32_t timestamp = ReadBigEndian(&f.bytes[p + 4], 3) | uint32_t{f.bytes[p + 7]} << 24;
        if (f.bytes[p] != 18) f.lastTagTimestamp = timestamp;
        if (f.bytes[p] == 9) {
            f.videoSizes.push_back(size);
            f.videoBytes += size;
        }
        if (f.bytes[p] == 8) f.audioTags += 1;
        p += 11 + size + 4;
    }
    return f;
}

// The session's part between reader and sender: batches go to the sender's queue, the rest is recorded.
class PushLink : public RecordingFlowLink {
public:
    explicit PushLink(std::shared_ptr<CSendRtmpThread> sender) : RecordingFlowLink(0), m_sender(std::move(sender)) {}
    void OnFlvFrames(UploadBatch batch) override {
        if (auto sender = m_sender.lock()) sender->AddFrames(std::move(batch));
    }
    void OnFlvReadEnd() override {
        if (auto sender = m_sender.lock()) sender->SetInputEnd();
        RecordingFlowLink::OnFlvReadEnd();
    }

private:
    std::weak_ptr<CSendRtmpThread> m_sender;
};

struct Push {
    std::shared_ptr<CSendRtmpThread> sender;
    std::shared_ptr<FlvReadThread> reader = std::make_shared<FlvReadThread>();
    std::shared_ptr<PushLink> link;
    VideoTestParam param;

    Push(const std::string& url, uint32_t maxUploadLen, VideoTestLimits limits = VideoTestLimits::FromSettings())
        : sender(std::make_shared<CSendRtmpThread>(std::move(limits))), link(std::make_shared<PushLink>(sender)) {
        param.strFlowUploadUrl = Util::Convert::Utf8ToWS(url);
        param.dwMaxUploadLen = maxUploadLen;
        param.dwFrameBufSize = 1000;  // loopback keeps up; nothing may be dropped
        EXPECT_TRUE(sender->Start(param, link));
    }
    void Read(const std::vector<uint8_t>& file) {
        EXPECT_TRUE(reader->Start(param, file.data(), file.size(), link));
    }
    // The sender's figures once it ended (its link told to stop the test).
    VideoTestResult End(int capMs = 40000) {
        EXPECT_TRUE(link->WaitFor([&] { return link->stops > 0; }, capMs));
        for (int i = 0; i < 500 && sender->IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(reader->Stop(5000));
        VideoTestResult r;
        sender->GetResult(r);
        reader->GetResult(r);
        return r;
    }
};

// A still noise pattern the encoder cannot squeeze: key frames of several hundred kilobytes, the
// others small.
constexpr const char* kLargeFrames = "-preset ultrafast -vf noise=alls=20 -qp 26";

class RtmpPushTest : public ::testing::Test {
protected:
    vx::testing::ScopedTempDir m_dir{"nex_rtmp_push"};
};

// One pass of the file, ended by the length limit at the file's video bytes plus one: the
// recording holds the source's packets, the figures are the file's. The second sample's key
// frames are larger than the packet buffer the sender starts with.
TEST_F(RtmpPushTest, OnePassEqualsTheSourceByFfprobe) {
    Nginx nginx(m_dir.Path());
    const struct Case {
        const char* name;
        int seconds;
        std::string options;
    } cases[] = {{"plain", 10, "-preset ultrafast"}, {"large key frames", 2, kLargeFrames}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stream = c.seconds == 10 ? "plain" : "lossless";
        const std::string source = m_dir.Path() + "/" + stream + "_source.flv";
        testing::MakeUploadSample(source, c.seconds, c.options);
        const SampleFacts facts = ReadSample(source);
        ASSERT_FALSE(facts.videoSizes.empty());
        if (c.seconds == 2) {
            EXPECT_GT(*std::max_element(facts.videoSizes.begin(), facts.videoSizes.end()), 131072u);
        }
        Push push(nginx.Url(stream), facts.videoBytes + 1);
        push.Read(facts.bytes);
        const VideoTestResult r = push.End();
        EXPECT_EQ(r.nResult, 0);
        EXPECT_EQ(r.dwUploadFrameCnt, facts.videoSizes.size());
        EXPECT_EQ(r.dwUploadSize, facts.videoBytes);
        EXPECT_EQ(r.dwFrameRate, 25u);
        EXPECT_EQ(r.dwVideoResolution, 83886800u);
        EXPECT_EQ(r.dwAudioSampleRate, 44100u);
        EXPECT_EQ(r.dwFrameLossCnt, 0u);
        EXPECT_NEAR(static_cast<double>(r.dwUploadDuration), c.seconds * 1000.0, 300.0);
        EXPECT_GT(r.dwAvgAudioBitrate, 0u);
        EXPECT_EQ(r.dwServerIp, 0x7F000001u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recording is closed
        const std::vector<RecordedFrame> want = ProbeVideo(source);
        const std::vector<RecordedFrame> got = ProbeVideo(nginx.Recording(stream));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, want[i].kind) << i;
            EXPECT_EQ(got[i].timestamp - got[0].timestamp, want[i].timestamp - want[0].timestamp) << i;
        }
        EXPECT_EQ(testing::ProbeAudioCount(nginx.Recording(stream)), testing::ProbeAudioCount(source));
    }
}

// With no length limit the replay goes on: the recording's time stamps keep increasing across the
// seam, which lies one frame interval after the file's last tag (the encoder's end-of-sequence tag
// or audio, past the last picture).
TEST_F(RtmpPushTest, TheReplayContinuesTheTimeLine) {
    Nginx nginx(m_dir.Path());
    const std::string source = m_dir.Path() + "/short.flv";
    testing::MakeUploadSample(source, 2);
    const SampleFacts facts = ReadSample(source);
    Push push(nginx.Url("replay"), 0);
    push.Read(facts.bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(push.sender->Stop(5000));
    push.End();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<RecordedFrame> want = ProbeVideo(source);
    const std::vector<RecordedFrame> got = ProbeVideo(nginx.Recording("replay"));
    ASSERT_GT(got.size(), want.size() + 10);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].timestamp, got[i - 1].timestamp) << i;
    EXPECT_EQ(got[want.size()].timestamp - got[want.size() - 1].timestamp,
              facts.lastTagTimestamp + 40 + want.front().timestamp - want.back().timestamp);
    EXPECT_EQ(got[want.size()].kind, 0u);
}

// The limit ends the push before the video frame that would reach it; that frame is not counted.
TEST_F(RtmpPushTest, TheLengthLimitStopsBeforeTheFrameCrossingIt) {
    Nginx nginx(m_dir.Path());
    const std::string source = m_dir.Path() + "/big.flv";
    testing::MakeUploadSample(source, 2, kLargeFrames);
    const SampleFacts facts = ReadSample(source);
    ASSERT_GT(facts.videoBytes, 1000000u);
    uint32_t below = 0;
    size_t frames = 0;
    while (below + facts.videoSizes[frames] < 1000000u) below += facts.videoSizes[frames++];
    Push push(nginx.Url("limit"), 1000000);
    push.Read(facts.bytes);
    const VideoTestResult r = push.End();
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwUploadSize, below);
    EXPECT_EQ(r.dwUploadFrameCnt, frames);
}

// Input that ends before a frame came: nothing was uploaded, no rate divides by zero.
TEST_F(RtmpPushTest, EmptyInputUploadsNothing) {
    Nginx nginx(m_dir.Path());
    Push push(nginx.Url("empty"), 0);
    push.sender->SetInputEnd();
    const VideoTestResult r = push.End();
    EXPECT_EQ(r.nResult, 0);
    EXPECT_EQ(r.dwUploadDuration, 0u);
    EXPECT_EQ(r.dwAvgAudioBitrate, 0u);
    EXPECT_EQ(push.sender->GetQueuedVideoCount(), -1);
    EXPECT_EQ(push.link->uploadStarts, 0);
}

TEST_F(RtmpPushTest, ConnectFailures) {
    sim::StreamServer silent;
    silent.SetScript("/", sim::StreamScript::Silent());
    VideoTestLimits limits;
    limits.allowedHosts.push_back("*.invalid");
    const struct Case {
        const char* name;
        std::string url;
        int32_t result;
    } cases[] = {
        {"closed port", "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x", 104},
        {"allowed unknown host", "rtmp://no-such-host.invalid/live/x", 103},
        {"silent peer", "rtmp://127.0.0.1:" + std::to_string(silent.Port()) + "/live/x", 115},
        {"options behind the URL", "rtmp://127.0.0.1:" + std::to_string(FreePort()) + "/live/x socks=127.0.0.1:1", 158},
        {"not an RTMP URL", "rtmp:/127.0.0.1/live/x", 158},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Push push(c.url, 0, limits);
        const VideoTestResult r = push.End(15000);
        EXPECT_EQ(r.nResult, c.result);
        // The session's time-out bounds the silent peer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(push.link->uploadStarts, 0);
    }
}

// The server going away mid-push ends it with the figures sent up to then.
TEST_F(RtmpPushTest, TheServerGoingAwayEndsThePush) {
    auto nginx = std::make_unique<Nginx>(m_dir.Path());
    const std::string source = m_dir.Path() + "/gone.flv";
    testing::MakeUploadSample(source, 4);
    const SampleFacts facts = ReadSample(source);
    Push push(nginx->Url("gone"), 0);
    push.Read(facts.bytes);
    ASSERT_TRUE(push.link->WaitFor([&] { return push.link->uploadStarts > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    nginx.reset();
    const VideoTestResult r = push.End(20000);
    EXPECT_TRUE(r.nResult == 156 || r.nResult == 157) << r.nResult;
    EXPECT_GT(r.dwUploadFrameCnt, 0u);
    EXPECT_LT(r.dwUploadFrameCnt, facts.videoSizes.size());
    EXPECT_GT(r.dwUploadDuration, 0u);
}

}  // namespace
}  // namespace vqt
