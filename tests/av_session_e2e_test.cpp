// The live camera session end to end in process: CNEXAVSession, made by the plug-in's class
// factory, plays the simulated camera's stream through the plug-in's channel service and the host's
// AV engine, and gives every object back however the stream ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera/av_session.h"
#include "platform/host/testing/media_fixtures.h"
#include "camera/testing/recording_session_observer.h"
#include "platform/host/host_av_engine.h"
#include "platform/host/host_context.h"
#include "platform/host/host_talk_object.h"
#include "platform/host/speech_engine.h"
#include "platform/host/wav_file.h"
#include "platform/host/ui/element.h"
#include "plugin/class_map.h"
#include "sim/backend_login.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_fixture.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kCamera = 7000000001ULL;

using Observer = camera::testing::RecordingSessionObserver;

class AVSessionE2ETest : public ::testing::Test {
protected:
    explicit AVSessionE2ETest(uint32_t frames = 30) : m_dwFrames(frames) {}
    void SetUp() override {
        host.login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        host.Start();
        host.Settle();
        camera.Bind(kTinyId);
        auto made = sim::MakeCameraFixture(host.dir.Path(), 640, 480, m_dwFrames);
        ASSERT_TRUE(made);
        fixture = *made;
        camera.SetFixture(*made);
        host.OnMain([&] {
            view = ui::Element::Create(ui::Kind::kContainer);
            CComPtr<IHostAVService> service;
            host.host->Context()->QueryHostService(IHostAVService::kIid, IHostAVService::kIid, service.ppv());
            engine = static_cast<host::HostAVEngine*>(service.get());
        });
    }
    void TearDown() override {
        host.OnMain([&] {
            session.Release();
            view.Release();
        });
        host.Settle();
    }
    CComPtr<INEXAVSession> NewSession() {
        CComPtr<INEXAVSession> made;
        host.OnMain([&] {
            CComPtr<IClassFactory> factory;
            ASSERT_EQ(plugin::GetClassObject(camera::CNEXAVSession::kClsid, IID_OF(IClassFactory), factory.ppv()), S_OK);
            ASSERT_EQ(factory->CreateInstance(nullptr, INEXAVSession::kIid, made.ppv()), S_OK);
            observer.states.clear();
            made->AttachView(view->AsElement(), kCamera, &observer);
        });
        return made;
    }
    // Waits in real time for the camera's paced stream.
    bool WaitForState(const std::string& state) {
        return host.WaitRealTime([&] { return !observer.states.empty() && observer.states.back() == state; });
    }
    size_t LiveObjects() {
        host.Settle();
        size_t live = 0;
        host.OnMain([&] { live = engine->LiveObjects(); });
        return live;
    }

    const uint32_t m_dwFrames;
    sim::CameraFixture fixture;
    tests::PluginHost host{kAccount};
    sim::SimCamera camera{host.backend, kCamera};
    CComPtr<ui::Element> view;
    host::HostAVEngine* engine = nullptr;  // the host's
    Observer observer;
    CComPtr<INEXAVSession> session;
};

TEST_F(AVSessionE2ETest, PlaysTheCameraThroughStatesOneTwoThree) {
    session = NewSession();
    host.OnMain([&] { ASSERT_EQ(session->Start(0), S_OK); });
    ASSERT_TRUE(WaitForState("3/0"));
    // Video is attached twice in the start's order, and a first frame after each attach may say 3
    // again: the states in order, each once.
    std::vector<std::string> states;
    host.OnMain([&] { states = observer.states; });
    states.erase(std::unique(states.begin(), states.end()), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{"0/0", "1/0", "2/0", "3/0"}));
    host.OnMain([&] {
        BOOL flowing = 0;
        EXPECT_EQ(session->QueryAudio(&flowing), S_OK);
        EXPECT_EQ(session->Stop(), S_OK);
    });
    EXPECT_EQ(LiveObjects(), 0u);
}

// Each way a playing session is left behind gives the object back, so the device plays again.
TEST_F(AVSessionE2ETest, OfflineAndReleaseWhilePlayingGiveTheObjectBack) {
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"chat account offline", [&] { session->SetIMOffline(1); }},
        {"released", [&] { session.Release(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = NewSession();
        host.OnMain([&] { session->Start(0); });
        ASSERT_TRUE(WaitForState("3/0"));
        host.OnMain(c.leave);
        EXPECT_EQ(LiveObjects(), 0u);
        host.OnMain([&] { session.Release(); });
        session = NewSession();
        host.OnMain([&] { session->Start(0); });
        ASSERT_TRUE(WaitForState("3/0"));
        host.OnMain([&] {
            session->Stop();
            session.Release();
        });
        EXPECT_EQ(LiveObjects(), 0u);
    }
}

// The camera's sound reaches the host's speech engine as ffmpeg decodes the frames the camera sent,
// and the microphone's talk-back reaches the camera while the session reads its level.
TEST_F(AVSessionE2ETest, PlaysTheCamerasSoundAsFfmpegDecodesItAndTalksBack) {
    const std::string wavFolder = host.dir.Path() + "/wav";
    const std::string microphone = host.dir.Path() + "/mic.wav";
    std::filesystem::create_directories(wavFolder);
    host::CMurlin2::SetOutputFolder(wavFolder);
    host::testing::RunCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" +
                              host::testing::SpeechLikeSource(1, 8000, 1) + "' -c:a pcm_s16le " + microphone);
    host.host->Context()->RegisterObjectClass(IHostTalkObject::kIid, [microphone](REFIID iid, void** out) {
        CComPtr<host::HostTalkObject> talk(new host::HostTalkObject(microphone));
        return talk->QueryInterface(iid, out);
    });
    session = NewSession();
    host.OnMain([&] {
        engine->SetMicrophone(true);
        session->SuspendAudioOut(0);
        ASSERT_EQ(session->Start(0), S_OK);
    });
    ASSERT_TRUE(WaitForState("3/0"));
    // The camera's 1.2 s of sound, paced in real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    uint32_t level = 0;
    host.OnMain([&] { ASSERT_EQ(session->StartTalk(), S_OK); });
    for (int step = 0; step < 40; ++step) host.clock->Advance(20);  // the microphone's 20 ms steps
    host.OnMain([&] {
        session->SetTalkOption(&level);
        session->StopTalk();
        session->Stop();
    });
    host::CMurlin2::SetOutputFolder("");
    EXPECT_GT(level, 0u);
    size_t talkBytes = 0;
    for (const std::string& frame : camera.Media().TalkFrames()) talkBytes += frame.size();
    // 800 ms of 32-byte frames, sent in packets of at least 256 bytes.
    EXPECT_GE(talkBytes, 40u * 32 - 256);

    std::vector<std::string> wavs;
    for (const auto& entry : std::filesystem::directory_iterator(wavFolder)) wavs.push_back(entry.path().string());
    ASSERT_EQ(wavs.size(), 1u);
    const std::optional<host::WavPcm> played = host::ReadWavFile(wavs[0]);
    ASSERT_TRUE(played);
    const std::vector<int16_t> sent = host::testing::DecodeToPcm(fixture.strAudioPath, "libopencore_amrnb");
    // The player hands on whole 256-byte batches: at most the last batch's eight frames stay unplayed.
    ASSERT_LE(played->samples.size(), sent.size());
    EXPECT_GE(played->samples.size(), sent.size() - 8 * 160);
    EXPECT_TRUE(std::equal(played->samples.begin(), played->samples.end(), sent.begin()));
}

// Recording the camera's stream through the muxer module in the plug-in's bin folder: eight
// seconds of fixture (an IDR every ten units, 25 a second) so five seconds of it can be recorded.
class AVSessionRecordE2ETest : public AVSessionE2ETest {
protected:
    static constexpr uint64_t kStart = 1706745598;  // 2024-01-31 23:59:58
    static constexpr double kGopSeconds = 0.4;

    AVSessionRecordE2ETest() : AVSessionE2ETest(200) {}
    void SetUp() override {
        AVSessionE2ETest::SetUp();
        std::filesystem::create_directories(host.dir.Path() + "/host/plugins/NEX");
        std::filesystem::create_directory_symlink(NEX_PLUGIN_BIN_DIR, host.dir.Path() + "/host/plugins/NEX/bin");
    }
    void StartRecording(const std::string& folder) {
        session = NewSession();
        host.OnMain([&] { ASSERT_EQ(session->Start(0), S_OK); });
        ASSERT_TRUE(WaitForState("3/0"));
        host.OnMain([&] { EXPECT_EQ(session->StartRecord(Util::Convert::Utf8ToWS(folder).c_str(), kStart), S_OK); });
    }
    // Per stream: codec, width, height, duration and frames read, as ffprobe sees the file.
    struct Stream {
        std::string codec;
        int width = 0, height = 0;
        double seconds = 0;
        int frames = 0;
    };
    static std::vector<Stream> Probe(const std::string& path) {
        std::istringstream lines(host::testing::ProbeStreams(path, "codec_name,width,height,duration,nb_read_frames"));
        std::vector<Stream> streams;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
            Stream s;
            s.codec = f.empty() ? "" : f[0];
            if (s.codec == "h264" && f.size() >= 5) {
                s = {f[0], std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::atof(f[3].c_str()), std::atoi(f[4].c_str())};
            } else if (f.size() >= 3) {
                s.seconds = std::atof(f[1].c_str());
                s.frames = std::atoi(f[2].c_str());
            }
            streams.push_back(s);
        }
        return streams;
    }
    void ExpectCameraStreams(const std::string& path, double minSeconds, double maxSeconds) {
        SCOPED_TRACE(path);
        const std::vector<Stream> streams = Probe(path);
        ASSERT_EQ(streams.size(), 2u);
        EXPECT_EQ(streams[0].codec, "h264");
        EXPECT_EQ(streams[0].width, 640);
        EXPECT_EQ(streams[0].height, 480);
        // Every unit from the first key frame on, at the stream's 25 a second.
        EXPECT_EQ(streams[0].frames, std::lround(streams[0].seconds * 25));
        EXPECT_GE(streams[0].seconds, minSeconds);
        EXPECT_LE(streams[0].seconds, maxSeconds);
        EXPECT_EQ(streams[1].codec, "amr_nb");
        EXPECT_GE(streams[1].seconds, minSeconds);
        EXPECT_LE(streams[1].seconds, maxSeconds + kGopSeconds);
    }
};

TEST_F(AVSessionRecordE2ETest, RecordsFiveSecondsUnderTheStartAndEndName) {
    const std::string folder = host.dir.Path() + "/rec";
    StartRecording(folder);
    // The camera streams in real time.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    CMVStringW name;
    host.OnMain([&] { EXPECT_EQ(session->StopRecord(kStart + 5, &name), S_OK); });
    EXPECT_EQ(name.str(), Util::Convert::Utf8ToWS(folder) + L"/20240131_235958-20240201_000003.mp4");
    ExpectCameraStreams(Util::Convert::Utf8FromWS(name.str()), 5 - 2 * kGopSeconds, 5 + kGopSeconds);
    host.OnMain([&] { session->Stop(); });
    EXPECT_EQ(LiveObjects(), 0u);
}

constexpr const char* kRecordFolderEnv = "NEX_CUT_RECORDING_FOLDER";
constexpr char kChildFolderLine[] = "child data folder: ";

// Run by the test below in a process of its own: records for two seconds, then is killed.
TEST_F(AVSessionRecordE2ETest, RecordsUntilItsProcessIsKilled) {
    const char* folder = std::getenv(kRecordFolderEnv);
    if (!folder) GTEST_SKIP() << "the cut recording test runs this in a child process";
    // The killed process removes nothing: its parent removes this folder.
    std::printf("%s%s\n", kChildFolderLine, host.dir.Path().c_str());
    std::fflush(stdout);
    StartRecording(folder);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::raise(SIGKILL);
}

TEST_F(AVSessionRecordE2ETest, ARecordingCutByAKilledProcessReadsUnderItsStartName) {
    const std::string folder = host.dir.Path() + "/cut";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out =
        host::testing::RunCommand(std::string(kRecordFolderEnv) + "='" + folder + "' '" + self +
                                  "' --gtest_filter=AVSessionRecordE2ETest.RecordsUntilItsProcessIsKilled 2>&1");
    if (const size_t at = out.find(kChildFolderLine); at != std::string::npos) {
        const size_t from = at + sizeof kChildFolderLine - 1;
        std::filesystem::remove_all(out.substr(from, out.find('\n', from) - from));
    }
    ASSERT_TRUE(std::filesystem::exists(folder + "/20240131_235958.mp4"));
    ExpectCameraStreams(folder + "/20240131_235958.mp4", kGopSeconds, 2);
}

}  // namespace
