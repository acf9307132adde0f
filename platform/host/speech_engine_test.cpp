/*
 * Drives CMurlin2 through its public calls and checks what comes out: WAV files for a player,
 * events for a session. A player hands the sink a data input, the tests write AMR frames to it,
 * and the samples are read back once the engine has been destroyed. The session event test runs
 * under a manual clock and checks which events the sink heard, in what order and on which thread.
 * The output folder and the refusal of sessions are set for the whole class, not for one engine,
 * so the fixture resets both after each test.
 */
#include "platform/host/speech_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/message_loop.h"
#include "platform/host/testing/media_fixtures.h"
#include "platform/host/wav_file.h"

namespace {

using host::CMurlin2;

struct Event {
    uint32_t event, a;
    bool onMain;
};

// OnEngineEvent and Events share the lock, so the list can be copied while events still arrive on
// another thread. SetDataInput takes no lock; the tests read `input` only after Open has returned.
class RecordingSink : public host::ISpeechEngineSink {
public:
    uint32_t OnEngineEvent(uint32_t event, uint32_t a, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock);
        // Null when no message loops are running; the event then counts as not on the main loop.
        Quillet::MessageLoop* main = Util::Misc::GetMainThreadLoop();
        events.push_back({event, a, main && main->BelongsToCurrentThread()});
        return 0;
    }
    bool SetDataInput(host::ISpeechDataInput* in) override {
        input = in;
        return true;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    host::ISpeechDataInput* input = nullptr;
    std::mutex lock;
    std::vector<Event> events;
};

class SpeechEngineTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ended the test early, so a folder or a refusal set by one test
    // cannot leak into the next.
    void TearDown() override {
        CMurlin2::SetOutputFolder("");
        CMurlin2::SetSessionsRefused(false);
    }
    // Opens a player engine writing into a folder of its own.
    CMurlin2* OpenPlayer(RecordingSink& sink, const std::string& folder) {
        std::filesystem::create_directories(folder);
        CMurlin2::SetOutputFolder(folder);
        CMurlin2* engine = CMurlin2::Create();
        host::SpeechEngineParams params;
        params.pSink = &sink;
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void. The sink is passed as a plain pointer, so the caller declares it before
        // the engine and destroys the engine first.
        EXPECT_EQ(engine->Open(CMurlin2::kKindPlayer, &params, 1), 0);
        return engine;
    }
    // The samples of the one file in `folder`. A wrong file count or an unreadable file gives an
    // empty vector, which looks like a file without sound, but the failed EXPECT has already
    // marked the test by then.
    static std::vector<int16_t> OnlyWavIn(const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
        EXPECT_EQ(files.size(), 1u) << folder;
        if (files.size() != 1) return {};
        auto wav = host::ReadWavFile(files[0]);
        EXPECT_TRUE(wav && wav->dwSampleRate == 8000 && wav->wChannels == 1);
        return wav ? wav->samples : std::vector<int16_t>();
    }
    vx::testing::ScopedTempDir m_dir;
};

// An AMR-NB file begins with the six bytes "#!AMR\n"; the frames follow directly, and only they
// are fed to the engine.
std::vector<uint8_t> FramesOf(const std::string& amrPath) {
    CBIBuffer bytes;
    EXPECT_TRUE(vx::io::ReadWholeFile(amrPath, bytes));
    return std::vector<uint8_t>(bytes.GetBuffer() + 6, bytes.GetBuffer() + bytes.GetSize());
}

TEST_F(SpeechEngineTest, PlaysEveryModeAndASilenceCompressedClipAsTheReferenceDecoderDoes) {
    std::vector<std::pair<int, bool>> clips;
    for (int rate : host::testing::kAmrNbBitRates) clips.emplace_back(rate, false);
    // The ninth clip adds silence compression, whose short frames the eight plain clips do not
    // exercise.
    clips.emplace_back(12200, true);
    for (const auto& [rate, dtx] : clips) {
        SCOPED_TRACE(std::to_string(rate) + (dtx ? " dtx" : ""));
        const std::string clip = host::testing::MakeAmrFile(m_dir.Path(), rate, dtx);
        ASSERT_FALSE(clip.empty()) << "ffmpeg made no clip";
        const std::vector<uint8_t> frames = FramesOf(clip);

        // Chunks of 100 frame bytes cut frames in two; the first one waits for the start.
        RecordingSink sink;
        // A folder for each clip, since OnlyWavIn accepts exactly one file.
        const std::string out = m_dir.Path() + "/out-" + std::to_string(rate) + (dtx ? "-dtx" : "");
        CMurlin2* engine = OpenPlayer(sink, out);
        ASSERT_NE(sink.input, nullptr);
        // At 12200 bit/s a frame takes 32 bytes, so the first 100 hold three frames and 4 bytes of
        // the fourth. The engine has to keep that remainder until the next Write, and the two
        // leading bytes of the next chunk must not end up inside the frame.
        for (size_t at = 0; at < frames.size(); at += 100) {
            std::vector<uint8_t> chunk = {0x41, 0x20};
            chunk.insert(chunk.end(), frames.begin() + at, frames.begin() + std::min(frames.size(), at + 100));
            EXPECT_EQ(sink.input->Write(0, chunk.data(), static_cast<uint32_t>(chunk.size())), 0);
            if (at == 0) engine->StartPlay();
        }
        engine->Close();
        CMurlin2::Destroy(engine);

        const std::vector<int16_t> reference = host::testing::DecodeToPcm(clip, "libopencore_amrnb");
        ASSERT_FALSE(reference.empty());
        // Sample for sample, so a frame lost or doubled at a chunk boundary fails here.
        EXPECT_EQ(OnlyWavIn(out), reference);

        std::vector<uint8_t> chunk = {0x41, 0x20};
        chunk.insert(chunk.end(), frames.begin(), frames.end());
        const int64_t probed = host::testing::ProbePlayMs(clip);
        // The play time must come out the same with the two leading bytes and without them.
        EXPECT_EQ(CMurlin2::CalculateFileTimeByMs(0, chunk.data(), static_cast<uint32_t>(chunk.size())), probed);
        EXPECT_EQ(CMurlin2::CalculateFileTimeByMs(0, frames.data(), static_cast<uint32_t>(frames.size())), probed);
    }
}

TEST_F(SpeechEngineTest, SoundWaitsForTheStartAndStoppingEndsTheFile) {
    const std::vector<uint8_t> frames = FramesOf(host::testing::MakeAmrFile(m_dir.Path(), 12200, false));
    ASSERT_GE(frames.size(), 64u);
    RecordingSink sink;
    CMurlin2* engine = OpenPlayer(sink, m_dir.Path() + "/out");
    sink.input->Write(0, frames.data(), 64);  // two frames, never started
    engine->StopPlay();
    sink.input->Write(0, frames.data() + 64, 32);
    engine->StartPlay();
    engine->StopPlay();
    CMurlin2::Destroy(engine);
    // OnlyWavIn also checks the format, so a player stopped before it ever started must still
    // leave a readable WAV with no samples.
    EXPECT_EQ(OnlyWavIn(m_dir.Path() + "/out").size(), 0u);  // the file ended with the first stop

    EXPECT_EQ(CMurlin2::CalculateFileTimeByMs(1, frames.data(), 64), 0u);
}

TEST_F(SpeechEngineTest, RefusesOtherDataAndDropsAChunkAfterAnUnknownFrame) {
    RecordingSink sink;
    CMurlin2* engine = OpenPlayer(sink, m_dir.Path() + "/out");
    engine->StartPlay();
    // The first byte carries the frame type in bits 3 to 6: 0x3C >> 3 & 15 is 7, the 12200 bit/s
    // mode, whose frame is 32 bytes. The rest is zero.
    const uint8_t speech[32] = {0x3C};
    EXPECT_EQ(sink.input->Write(1, speech, sizeof speech), -1);
    const uint8_t unknown[] = {0x41, 0x20, 0x50, 0x3C};  // type 10, then what cannot be found
    EXPECT_EQ(sink.input->Write(0, unknown, sizeof unknown), 0);
    EXPECT_EQ(sink.input->Write(0, speech, sizeof speech), 0);
    CMurlin2::Destroy(engine);
    // One frame is 20 ms, 160 samples at 8 kHz: only the last Write made sound, and the unknown
    // frame added none.
    EXPECT_EQ(OnlyWavIn(m_dir.Path() + "/out").size(), 160u);
}

TEST_F(SpeechEngineTest, WithoutAnOutputFolderSoundIsDiscarded) {
    RecordingSink sink;
    CMurlin2* engine = CMurlin2::Create();
    host::SpeechEngineParams params;
    params.pSink = &sink;
    ASSERT_EQ(engine->Open(CMurlin2::kKindPlayer, &params, 1), 0);
    const uint8_t speech[32] = {0x3C};
    engine->StartPlay();
    // Write reports success although the sound goes nowhere.
    EXPECT_EQ(sink.input->Write(0, speech, sizeof speech), 0);
    CMurlin2::Destroy(engine);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
}

TEST_F(SpeechEngineTest, SessionEventsReachTheSinkOnTheMainLoopUntilClose) {
    vx::ScopedManualClock clock;
    Util::Misc::InitAsyncMsgLoops(true);
    RecordingSink sink;
    CMurlin2* engine = CMurlin2::Create();
    host::SpeechEngineParams params;
    params.pSink = &sink;
    const uint32_t value = 7;
    params.pSessionValue = &value;
    ASSERT_EQ(engine->Open(CMurlin2::kKindSession, &params, 0), 0);
    EXPECT_EQ(sink.input, nullptr);  // a session feeds no data
    engine->StartSession();
    engine->SetOption(5);
    engine->StopSession();
    // Lets the three events posted so far run while the sink is still attached; after the Close
    // they would be lost.
    clock->Advance(0);
    // Posted from the main loop itself, the event waits behind the Close, then finds no sink.
    ASSERT_TRUE(Util::Misc::RunOnMainLoop([&] {
        engine->StartSession();
        engine->Close();
    }));
    // Gives the event posted before the Close its chance to run. Without this step its absence
    // from the list would prove nothing.
    clock->Advance(0);
    CMurlin2::Destroy(engine);
    Util::Misc::ShutdownAsyncMsgLoops();

    const std::vector<Event> events = sink.Events();
    ASSERT_EQ(events.size(), 3u);
    // Event number and first argument, in order: start, option 5, stop. A fourth entry would mean
    // that the closed engine still reached its sink.
    const uint32_t expected[][2] = {{0, 0}, {1, 5}, {2, 0}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].event, expected[i][0]);
        EXPECT_EQ(events[i].a, expected[i][1]);
        EXPECT_TRUE(events[i].onMain);
    }
}

TEST_F(SpeechEngineTest, ARefusedSessionOrAMissingSinkFailsTheOpen) {
    RecordingSink sink;
    host::SpeechEngineParams params;
    params.pSink = &sink;
    CMurlin2* engine = CMurlin2::Create();
    CMurlin2::SetSessionsRefused(true);
    EXPECT_EQ(engine->Open(CMurlin2::kKindSession, &params, 0), -1);
    EXPECT_EQ(engine->Open(CMurlin2::kKindPlayer, &params, 1), 0);  // players still play
    // The sink is valid here, so the failure comes from the kind alone.
    EXPECT_EQ(engine->Open(2, &params, 0), -1);
    host::SpeechEngineParams none;
    none.pSink = nullptr;
    EXPECT_EQ(engine->Open(CMurlin2::kKindPlayer, &none, 1), -1);
    CMurlin2::Destroy(engine);
}

}  // namespace
