// The camera's media end to end in process: an AV object of the host's engine, driven in the AV
// session's order through the plug-in's channel service, opens the simulated camera's stream; its
// media comes over loopback, is decoded by the engine and reaches a render sink and the frame
// callbacks, checked against ffmpeg's own decode of the fixture the camera streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/av_channel_interfaces.h"
#include "platform/base/testing/loopback.h"
#include "platform/host/host_context.h"
#include "platform/host/host_talk_object.h"
#include "platform/host/testing/recording_av_object_events.h"
#include "sim/backend_login.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_fixture.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kCamera = 7000000001ULL;
constexpr uint32_t kFrames = 30;
constexpr uint32_t kStreamValue = 0x5354;

using Events = host::testing::RecordingAVObjectEvents;

// The render sink: records the sizes it is asked, answers with the size it is set to, keeps frames.
class RenderSink final : public IAVVideoFrameSink {
public:
    HRESULT OnVideoFrame(uint64_t din, uint32_t, const CBIBuffer* image, const AVVideoSize* size, uint8_t rotation,
                         uint32_t source, uint32_t streamValue) override {
        std::lock_guard lock(mutex);
        EXPECT_EQ(din, kCamera);
        EXPECT_EQ(image->GetSize(), size_t{size->dwWidth} * size->dwHeight * 4);
        frames.push_back(std::string(image->View()));
        rotations.push_back(rotation);
        EXPECT_EQ(source, 1u);
        EXPECT_EQ(streamValue, kStreamValue);
        return S_OK;
    }
    HRESULT OnVideoSize(uint64_t, uint32_t, uint8_t* handled, AVVideoSize* size, uint8_t, uint32_t) override {
        std::lock_guard lock(mutex);
        asked.push_back({size->dwWidth, size->dwHeight});
        *handled = 1;
        if (answer.dwWidth) *size = answer;
        return S_OK;
    }
    void* GetCaptureSink() override { return nullptr; }
    size_t Count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }

    std::mutex mutex;
    AVVideoSize answer;
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    std::vector<std::string> frames;
    std::vector<uint8_t> rotations;
};

// The frame callbacks' record.
struct Callbacks {
    std::mutex mutex;
    std::vector<uint32_t> keys;
    std::vector<std::string> audio;
    AVFrameCallbacks record{this, &Callbacks::OnAudio, &Callbacks::OnVideo};

    static void OnAudio(void* c, const uint8_t* data, uint16_t len, int32_t* taken) {
        auto* self = static_cast<Callbacks*>(c);
        std::lock_guard lock(self->mutex);
        ASSERT_GT(len, 29);
        EXPECT_EQ(data[17], 12);
        EXPECT_EQ(data[19], 7);
        self->audio.emplace_back(data + 29, data + len);
        *taken = 1;
    }
    static void OnVideo(void* c, const uint8_t*, uint32_t, uint32_t, uint32_t key, uint32_t, uint32_t) {
        auto* self = static_cast<Callbacks*>(c);
        std::lock_guard lock(self->mutex);
        self->keys.push_back(key);
    }
};

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// ffmpeg's decode of the fixture to BGRA at its own size, frame by frame.
std::vector<std::string> FfmpegFrames(const sim::CameraFixture& f) {
    const std::string raw = Output("ffmpeg -nostdin -loglevel error -i '" + f.strVideoPath +
                                "' -pix_fmt bgra -f rawvideo -");
    const size_t frame = size_t{f.dwWidth} * f.dwHeight * 4;
    std::vector<std::string> frames;
    for (size_t pos = 0; pos + frame <= raw.size(); pos += frame) frames.push_back(raw.substr(pos, frame));
    return frames;
}

// ffprobe's key flags of the fixture, as the key word the engine gives (0 on a key unit).
std::vector<uint32_t> FfprobeKeyWords(const sim::CameraFixture& f) {
    std::vector<uint32_t> words;
    for (char c : Output("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 '" +
                      f.strVideoPath + "'")) {
        if (c == '0' || c == '1') words.push_back(c == '1' ? 0 : 1);
    }
    return words;
}

class AVMediaE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        host.Start();
        host.Settle();
        camera.Bind(kTinyId);
        auto made = sim::MakeCameraFixture(host.dir.Path(), 640, 480, kFrames);
        ASSERT_TRUE(made);
        fixture = *made;
        camera.SetFixture(fixture);
    }
    void TearDown() override {
        host.OnMain([&] {
            if (!object) return;
            object->SetVideoSink(kCamera, nullptr);
            object->SetFrameCallbacks(nullptr);
            object->CloseStream();
            channel->ReleaseAVObject(object);
        });
        host.Settle();
    }
    bool WaitFor(const std::function<bool()>& done) { return host.WaitRealTime(done); }
    bool Heard(const std::string& event) {
        return WaitFor([&] { return std::find(events->got.begin(), events->got.end(), event) != events->got.end(); });
    }
    // The AV session's order: object, sink, frame callbacks, OPEN; on ev1 0 ask for video and audio
    // and attach the render sink.
    void Play() {
        host.OnMain([&] {
            ASSERT_EQ(host.host->Context()->QueryHostService(INEXAVChannel::kIid, INEXAVChannel::kIid, channel.ppv()),
                      S_OK);
            ASSERT_EQ(channel->GetAVObject(kCamera, &object), S_OK);
            ASSERT_EQ(channel->AddEventSink(object, events), S_OK);
            object->AskDeviceValues(1, 0);
            object->SetFrameCallbacks(&callbacks.record);
            AVOpenRequest request;
            request.u64Din = kCamera;
            ASSERT_TRUE(object->Open(&request));
        });
        ASSERT_TRUE(Heard("ev1 0"));
        host.OnMain([&] {
            object->RequestMedia(4);
            object->RequestMedia(16);
            AVVideoLogicCallbacks logic;
            object->SetVideoLogicCallbacks(&logic);
            object->SetDecoding(1);
            object->SetVideoSink(kCamera, &sink);
        });
    }

    tests::PluginHost host{kAccount};
    sim::SimCamera camera{host.backend, kCamera};
    sim::CameraFixture fixture;
    CComPtr<INEXAVChannel> channel;
    CComPtr<IHostAVObject> object;
    CComPtr<Events> events{new Events};
    RenderSink sink;
    Callbacks callbacks;
};

TEST_F(AVMediaE2ETest, FramesAreFfmpegsDecodeFrameForFrameWithKeyWordsAndTheCamerasAudio) {
    Play();
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == kFrames; }));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(callbacks.mutex);
        return callbacks.audio.size() == fixture.audioFrames.size();
    }));
    host.OnMain([&] {
        // The values' answer takes the sharp road, the media their own: ev5 may come anywhere.
        std::vector<std::string> media = events->got;
        EXPECT_EQ(std::erase(media, "ev5 1"), 1u);
        EXPECT_EQ(media, (std::vector<std::string>{"ev1 0", "ev4 3", "ev4 4"}));
        uint32_t word = 9;
        EXPECT_TRUE(object->QueryStream(3, &word));
        EXPECT_EQ(word, 0u);  // audio flows
    });
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.asked, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}}));
    const std::vector<std::string> expected = FfmpegFrames(fixture);
    ASSERT_EQ(expected.size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) EXPECT_TRUE(sink.frames[i] == expected[i]) << "frame " << i;
    std::lock_guard lock2(callbacks.mutex);
    EXPECT_EQ(callbacks.keys, FfprobeKeyWords(fixture));
    EXPECT_EQ(callbacks.audio, fixture.audioFrames);
}

// How the stream ends, or what the camera's cue makes the engine tell.
TEST_F(AVMediaE2ETest, TheCamerasCuesShowAsTheObjectsEvents) {
    struct Case {
        sim::SimCamera::Cue cue;
        uint64_t advanceMs;  // on the manual clock once the stream stands
        std::string last;
        std::vector<std::string> tail;
    };
    const Case cases[] = {
        {sim::SimCamera::Cue::kClosing, 0, "ev1 4", {"ev4 8", "ev1 4"}},
        {sim::SimCamera::Cue::kOversized, 0, "ev1 4", {"ev4 7", "ev4 9", "ev1 4"}},
        {sim::SimCamera::Cue::kQuiet, 10000, "ev1 4", {"ev4 6", "ev1 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cue));
        TearDown();
        object.Release();
        events = new Events;
        camera.SetCue(c.cue);
        Play();
        if (c.advanceMs) {
            host.clock->Advance(c.advanceMs - 1);
            host.OnMain([&] { EXPECT_EQ(std::count(events->got.begin(), events->got.end(), c.last), 0); });
            host.clock->Advance(1);
        }
        ASSERT_TRUE(Heard(c.last));
        host.OnMain([&] {
            ASSERT_GE(events->got.size(), c.tail.size());
            EXPECT_EQ(std::vector<std::string>(events->got.end() - c.tail.size(), events->got.end()), c.tail);
        });
    }
}

TEST_F(AVMediaE2ETest, ASizeChangeAsksTheSinkAgainAndFramesComeAtItsAnswer) {
    auto second = sim::MakeCameraFixture(host.dir.Path(), 1280, 720, 10);
    ASSERT_TRUE(second);
    camera.SetFixture(fixture, *second);
    camera.SetCue(sim::SimCamera::Cue::kResized);
    sink.answer = {320, 240};
    Play();
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == kFrames + 10; }));
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.asked, (std::vector<std::pair<uint32_t, uint32_t>>{{640, 480}, {1280, 720}}));
    for (const auto& frame : sink.frames) EXPECT_EQ(frame.size(), 320u * 240 * 4);
}

TEST_F(AVMediaE2ETest, ARotatedCameraGivesItsQuarterTurnsWithEachFrame) {
    camera.SetCue(sim::SimCamera::Cue::kRotated);
    Play();
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 1; }));
    std::lock_guard lock(sink.mutex);
    EXPECT_EQ(sink.rotations.front(), 1);
}

// A media endpoint whose accept queue is full never completes a connect: media lost at 5 s.
TEST_F(AVMediaE2ETest, AMediaEndpointThatNeverAnswersIsMediaLostAfterFiveSeconds) {
    uint16_t port = 0;
    const int listener = vx::testing::ListenOnLoopback(port, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        vx::testing::ConnectLoopback(fillers.back(), port);  // under way, or queued
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the queue fills
    camera.SetMedia("127.0.0.1", port);
    host.OnMain([&] {
        ASSERT_EQ(host.host->Context()->QueryHostService(INEXAVChannel::kIid, INEXAVChannel::kIid, channel.ppv()),
                  S_OK);
        ASSERT_EQ(channel->GetAVObject(kCamera, &object), S_OK);
        ASSERT_EQ(channel->AddEventSink(object, events), S_OK);
        AVOpenRequest request;
        request.u64Din = kCamera;
        ASSERT_TRUE(object->Open(&request));
    });
    for (int i = 0; i < 5; ++i) host.Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the connect is under way
    host.clock->Advance(4999);
    host.OnMain([&] { EXPECT_TRUE(events->got.empty()); });
    host.clock->Advance(1);
    EXPECT_TRUE(Heard("ev1 3"));
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// The camera takes a connection only with the token it issued for that peer, once.
TEST_F(AVMediaE2ETest, AConnectionWithAWrongTokenIsRefused) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(vx::testing::ConnectLoopback(fd, camera.Media().Port()));
    const std::string hello(20, 'x');
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), 0), 20);
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed without a frame
    ::close(fd);
    EXPECT_EQ(camera.Media().Refused(), 1u);
}

// The frame sink and callbacks are let go while frames flow; after the call nothing reaches them.
TEST_F(AVMediaE2ETest, ClearingTheSinkWhileFramesFlowReturnsWithNoCallInFlight) {
    Play();
    ASSERT_TRUE(WaitFor([&] { return sink.Count() >= 3; }));
    host.OnMain([&] {
        object->SetVideoSink(kCamera, nullptr);
        object->SetFrameCallbacks(nullptr);
    });
    const size_t frames = sink.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.Count(), frames);
}

// The AV session's talk accumulator: 256 bytes or more make one packet behind the 29-byte head.
class TalkPacker final : public com::HostObject<ITalkAudioEvents> {
public:
    explicit TalkPacker(IHostAVObject* object) : m_object(object) {}
    HRESULT OnTalkAudio(uint32_t, const uint8_t* data, uint32_t len) override {
        m_pending.append(reinterpret_cast<const char*>(data), len);
        if (m_pending.size() < 256) return S_OK;
        std::string packet(29, '\0');
        packet[3] = packet[4] = 1;
        packet[17] = 12;
        packet[18] = 1;
        packet[19] = 7;
        packet += std::exchange(m_pending, {});
        return m_object->SendTalkPacket(reinterpret_cast<const uint8_t*>(packet.data()),
                                        static_cast<uint32_t>(packet.size()));
    }
    HRESULT OnRecordFail() override { return E_FAIL; }

private:
    IHostAVObject* const m_object;
    std::string m_pending;
};

// A WAV through the talk object and op 61 reaches the camera as ffmpeg's own AMR encode of it.
TEST_F(AVMediaE2ETest, TalkAudioReachesTheCameraAsFfmpegsAmrEncodeOfTheMicrophone) {
    const std::string wav = host.dir.Path() + "/mic.wav";
    const std::string amr = host.dir.Path() + "/mic.amr";
    ASSERT_EQ(Output("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=0.999*sin(2*PI*700*t):s=8000:d=1' "
                  "-c:a pcm_s16le '" + wav + "' && ffmpeg -nostdin -loglevel error -y -i '" + wav +
                  "' -c:a libopencore_amrnb -b:a 12.2k -f amr '" + amr + "' && echo made"),
              "made\n");
    Play();
    CComPtr<host::HostTalkObject> talk{new host::HostTalkObject(wav)};
    CComPtr<TalkPacker> packer;
    host.OnMain([&] {
        packer = new TalkPacker(object);
        talk->Init(0);
        talk->SetSink(packer);
        talk->Start();
    });
    uint32_t level = 0;
    for (int step = 0; step < 50; ++step) host.clock->Advance(host::HostTalkObject::kStepMs);
    host.OnMain([&] { talk->GetLevel(&level); });
    EXPECT_GT(level, 40000u);
    const std::vector<std::string> expected = sim::SplitAmrStorage(sim::ReadWholeFile(amr));
    ASSERT_GE(expected.size(), 49u);
    std::vector<std::string> got;
    ASSERT_TRUE(WaitFor([&] {
        std::string bytes;
        for (const auto& frame : camera.Media().TalkFrames()) bytes += frame;
        got = sim::SplitAmrStorage("#!AMR\n" + bytes);
        return got.size() >= 48;
    }));
    got.resize(48);  // whole packets so far; the last frame of the file is left out
    EXPECT_EQ(got, std::vector<std::string>(expected.begin(), expected.begin() + 48));
    host.OnMain([&] {
        talk->Stop();
        talk->SetSink(nullptr);
    });
}

}  // namespace
