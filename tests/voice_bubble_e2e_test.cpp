// A voice message from the simulated device in the messages tab, driven as a person would: the
// clip's length and its red point, a click that plays it through the speech engine (whose WAV holds
// the clip's decode) with the animation on its timer until the player's length and a second have
// passed, a second click that stops at once, and the played state still there when a host in a
// fresh process starts over the same data folder (the core starts once per process).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devicewnd/audio_bubble.h"
#include "devicewnd/testing/download_subscriber.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_timer.h"
#include "platform/host/speech_engine.h"
#include "platform/host/testing/media_fixtures.h"
#include "platform/host/wav_file.h"
#include "sim/backend_small_file_auth.h"
#include "sim/small_file_server.h"
#include "tests/msg_page_fixture.h"

namespace {

using namespace tests;

// Names the data folder of the run before, for the host started in a fresh process.
constexpr char kRestartFolderEnv[] = "NEX_VOICE_BUBBLE_DATA";
constexpr char kBubbleLine[] = "voice bubble: ";

// One run of the host over `dataFolder`, the device in the account's list and its messages tab
// open; with `small`, the back end hands out that small-file server.
struct HostRun {
    explicit HostRun(const std::string& dataFolder, sim::SmallFileServer* small = nullptr) : host(kAccount, dataFolder) {
        if (small) auth.emplace(host.backend, *small);
        StartWithOwnDevice(host, db);
        OpenMessagesTab(host);
    }
    void Settle() {
        for (int i = 0; i < 5; ++i) host.Settle();
    }
    PluginHost host;
    sim::DeviceDatabase db{host.backend};
    std::optional<sim::SmallFileAuthService> auth;
    UiDriver driver;
};

// Whether the part of the voice message's bubble is shown.
bool Shown(const std::wstring& part) {
    bool shown = false;
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> e = UiDriver::Find(kView + L"/IDC_NEX_MSGBUBBLE" + part);
        shown = e && e->IsVisible();
    });
    return shown;
}

// What the voice bubble shows: its length, then "red" for the red point, "playing" for the animation.
std::string Bubble() {
    std::string seen;
    UiDriver::OnMain([&] {
        CComPtr<IRDElement> time = UiDriver::Find(kView + L"/static_time");
        CMVBSTR text;
        if (time) time->GetText(&text);
        seen = Util::Convert::Utf8FromWS(text.str());
    });
    if (Shown(L"/image_redPt")) seen += " red";
    if (Shown(L"/image_play")) seen += " playing";
    return seen;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VoiceBubbleLengthTest, SecondsUpToAMinuteThenMinutesAndSeconds) {
    const struct {
        uint32_t seconds;
        const wchar_t* text;
    } cases[] = {{0, L"1\""}, {59, L"59\""}, {60, L"60\""}, {61, L"1'1\""}, {125, L"2'5\""}};
    PluginHost host{kAccount};
    host.Start();  // the plug-in's string table
    PluginHost::OnMain([&] {
        for (const auto& c : cases) EXPECT_EQ(devicewnd::CNEXAudioBubble::FormatDuration(c.seconds), c.text) << c.seconds;
    });
}

// The host started again: run by the scenario below in a process of its own, it reports the bubble.
TEST(VoiceBubbleRestartTest, ReportsTheBubbleOverTheFolderOfTheRunBefore) {
    const char* folder = std::getenv(kRestartFolderEnv);
    if (!folder) GTEST_SKIP() << "the voice bubble scenario runs this over its data folder";
    HostRun run(folder);
    std::printf("%s%s\n", kBubbleLine, Bubble().c_str());
}

class VoiceBubbleE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        small.ServeThisProcess();
        clip = host::testing::MakeAmrFile(dir.Path(), 12200, false);
        ASSERT_FALSE(clip.empty()) << "ffmpeg made no AMR clip";
        std::filesystem::create_directories(wavFolder);
        run = std::make_unique<HostRun>(dataFolder, &small);
        host::CMurlin2::SetOutputFolder(wavFolder);
        now = static_cast<uint32_t>(CMVTime::GetTickCount().GetTime()) + 3600;
    }
    void TearDown() override {
        run.reset();
        host::CMurlin2::SetOutputFolder("");
    }
    // Time passing in 50 ms steps, as the host's timers see it.
    void Pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 50) run->host.clock->Advance(50);
        run->Settle();
    }
    // The device's voice message of `seconds`, through the back end; shown a second later, its
    // clip fetched on the transfer's own threads. The download's result, -1 when none came.
    int SendVoice(uint32_t seconds) {
        CComPtr<devicewnd::testing::DownloadSubscriber> heard(new devicewnd::testing::DownloadSubscriber);
        run->host.host->Context()->SubscribeHostEvent(IID_OF(devicewnd::IMediaDownloadEvents), GUID_NULL, nullptr,
                                                      static_cast<devicewnd::IMediaDownloadEvents*>(heard.get()));
        const sim::DeviceMedia media = sim::StageOnSmallFileServer(small, Read(clip));
        sim::SendDeviceMessage(run->host.devices, kDevice, sim::kVoiceMsgProperty,
                               sim::VoiceMessageBody(now, seconds, media));
        run->Settle();
        PluginHost::OnMain([&] { RaiseNewMessageRoute(run->host.host->Context(), kDevice); });
        for (int i = 0; i < 1000; ++i) {
            run->host.clock->Advance(50);
            for (const std::string& line : heard->Heard()) {
                std::istringstream words(line);
                std::string word, cookie;
                int result = -1;
                if (words >> word >> cookie >> result && word == "complete") {
                    run->Settle();
                    return result;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::vector<std::string> Wavs() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(wavFolder)) files.push_back(entry.path().string());
        return files;
    }
    // The bubble as the host in a fresh process over the data folder shows it.
    std::string BubbleAfterRestart() const {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string out = host::testing::RunCommand(std::string(kRestartFolderEnv) + "='" + dataFolder + "' '" + self +
                                                          "' --gtest_filter=VoiceBubbleRestartTest.* 2>&1");
        const size_t at = out.find(kBubbleLine);
        if (at == std::string::npos || out.find("[  PASSED  ] 1 test") == std::string::npos) return out;
        const size_t from = at + sizeof kBubbleLine - 1;
        return out.substr(from, out.find('\n', from) - from);
    }

    vx::testing::ScopedTempDir dir{"nex_voice_bubble"};
    const std::string dataFolder = dir.Path() + "/host";
    const std::string wavFolder = dir.Path() + "/wav";
    sim::SmallFileServer small{"sim_mini"};
    std::string clip;
    std::unique_ptr<HostRun> run;
    uint32_t now = 0;
};

TEST_F(VoiceBubbleE2ETest, AClickPlaysTheClipForItsLengthAndASecondAndThePlayedStateOutlivesTheHost) {
    ASSERT_EQ(SendVoice(61), 0);
    ASSERT_EQ(Bubble(), "1'1\" red");
    const size_t idle = MVTimer::ArmedCount();

    const std::wstring bubble = kView + L"/BubbleBackground";
    ASSERT_EQ(UiDriver::Click(bubble), S_OK);
    EXPECT_EQ(Bubble(), "1'1\" playing");
    EXPECT_EQ(MVTimer::ArmedCount(), idle + 1);
    // The 1.3 s clip opens as 1 s: the animation ends 2 s after the click, not before.
    Pass(1950);
    EXPECT_EQ(Bubble(), "1'1\" playing");
    Pass(100);
    EXPECT_EQ(Bubble(), "1'1\"");
    EXPECT_EQ(MVTimer::ArmedCount(), idle);
    const std::vector<std::string> wavs = Wavs();
    ASSERT_EQ(wavs.size(), 1u);
    const auto wav = host::ReadWavFile(wavs[0]);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->samples, host::testing::DecodeToPcm(clip, "libopencore_amrnb"));

    // A click while playing stops at once and erases the timer.
    ASSERT_EQ(UiDriver::Click(bubble), S_OK);
    EXPECT_EQ(Bubble(), "1'1\" playing");
    ASSERT_EQ(UiDriver::Click(bubble), S_OK);
    EXPECT_EQ(Bubble(), "1'1\"");
    EXPECT_EQ(MVTimer::ArmedCount(), idle);

    run.reset();
    EXPECT_EQ(BubbleAfterRestart(), "1'1\"");  // the clip on disk, played: no red point
}

}  // namespace
