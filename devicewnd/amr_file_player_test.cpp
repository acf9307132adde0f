/*
 * Drives the AMR file player on a manual clock and compares the calls its speech engine receives
 * with the steps expected. A test feeds bytes through AddData or plays an opened file, calls
 * Advance(0) so that work waiting on the message loops runs, then takes the recorded steps, which
 * also empties the record. The last fixture test compares sound instead: it sends the engine's
 * output to a folder and checks the WAV file there against a reference decoder.
 */
#include "devicewnd/amr_file_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/testing/media_fixtures.h"
#include "platform/host/testing/speech_engine_trace.h"
#include "platform/host/wav_file.h"

namespace {

using Steps = std::vector<std::string>;

// A speech frame here is 32 bytes, one header byte and 31 zero bytes, and stands for 20 ms.
// SpeechFrames(8) is thus 256 bytes or 160 ms: enough bytes for a chunk, but too little sound to
// start playing.
std::vector<uint8_t> SpeechFrames(size_t count) {
    std::vector<uint8_t> frames(count * 32, 0);
    for (size_t i = 0; i < count; ++i) frames[i * 32] = 0x3C;
    return frames;
}

class AmrFilePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(true);
        ASSERT_EQ(com::CreateInstance<devicewnd::AmrFilePlayer>(nullptr, devicewnd::IAmrFilePlayer::kIid,
                                                                reinterpret_cast<void**>(&m_player)),
                  S_OK);
    }
    void TearDown() override {
        if (m_player) m_player->Release();
        m_clock->Advance(0);
        Util::Misc::ShutdownAsyncMsgLoops();
        // The output folder is static state that outlives the fixture, and a test may have set it
        // to a folder inside m_dir.
        host::CMurlin2::SetOutputFolder("");
    }
    // The stream is local, so the file is flushed and closed before the caller hands the path to
    // Open. With header false the bytes are written bare, which gives files that Open must refuse.
    std::wstring WriteFile(const std::string& name, const std::vector<uint8_t>& bytes, bool header = true) {
        const std::string path = m_dir.Path() + "/" + name;
        std::ofstream out(path, std::ios::binary);
        if (header) out.write("#!AMR\n", 6);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Util::Convert::Utf8ToWS(path);
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir;
    host::testing::SpeechEngineTrace m_trace;
    devicewnd::IAmrFilePlayer* m_player = nullptr;
};

// The first 100 bytes stay below 256, so nothing reaches the engine. The next 200 make 300, which
// go out with a 2-byte prefix as one write of 302. They hold 23 whole frames of 13 bytes, 460 ms,
// so playing starts with the same chunk.
TEST_F(AmrFilePlayerTest, DataGoesToTheEngineInChunksOfAtLeast256Bytes) {
    const std::vector<uint8_t> bytes(300, 0);  // type 0 frames of 13 bytes
    EXPECT_EQ(m_player->AddData(bytes.data(), 0, 100), S_OK);
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), Steps{});
    EXPECT_EQ(m_player->AddData(bytes.data(), 100, 200), S_OK);
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), (Steps{"open 0", "write 302", "start play"}));
    EXPECT_EQ(m_trace.OffLogicLoop(), Steps{});
}

TEST_F(AmrFilePlayerTest, PlayingStartsWithTheChunkThatBrings200Ms) {
    const std::vector<uint8_t> frames = SpeechFrames(8);  // 256 bytes, 160 ms
    m_player->AddData(frames.data(), 0, static_cast<uint32_t>(frames.size()));
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), (Steps{"open 0", "write 258"}));
    m_player->AddData(frames.data(), 0, static_cast<uint32_t>(frames.size()));
    EXPECT_EQ(m_trace.Take(), (Steps{"write 258", "start play"}));  // the engine is there: at once
    m_player->AddData(frames.data(), 0, static_cast<uint32_t>(frames.size()));
    EXPECT_EQ(m_trace.Take(), (Steps{"write 258"}));
}

// The first chunk makes the engine on the logic loop while the next waits there; one that comes
// once the engine is there goes after the waiting one, not past it.
TEST_F(AmrFilePlayerTest, ChunksKeepTheirOrderWhileTheFirstOnTheLogicLoopMakesTheEngine) {
    Quillet::MessageLoop* logic = Util::Misc::GetLogicThreadLoop();
    ASSERT_NE(logic, nullptr);
    std::atomic<bool> goFirst{false}, goSecond{false};
    const auto add = [&](size_t frames) {
        const std::vector<uint8_t> data = SpeechFrames(frames);
        m_player->AddData(data.data(), 0, static_cast<uint32_t>(data.size()));
    };
    // Holds the logic loop, so that both chunks are queued before an engine exists.
    logic->Post([&goFirst] { while (!goFirst) std::this_thread::yield(); });
    add(8);  // 258 bytes with "A ", 160 ms
    // This second gate is queued between the two chunks. Once the first opens, the loop writes
    // chunk one and stops here with the engine made and chunk two still waiting, which is the
    // moment the third chunk must not overtake it.
    logic->Post([&goSecond] { while (!goSecond) std::this_thread::yield(); });
    add(9);  // 290 bytes: playing starts with it
    goFirst = true;
    Steps steps;
    // The wait uses the steady clock, since the manual one stands still, and gives up after 30
    // seconds so that a lost step fails the test and does not hang it.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::find(steps.begin(), steps.end(), "write 258") == steps.end() && std::chrono::steady_clock::now() < until;) {
        for (std::string& step : m_trace.Take()) steps.push_back(std::move(step));
        std::this_thread::yield();
    }
    add(10);  // 322 bytes
    // This must be reached once the gates are posted: their lambdas hold references to the local
    // flags, so a fatal assertion in between would leave the loop spinning on dead variables.
    goSecond = true;
    m_clock->Advance(0);
    for (std::string& step : m_trace.Take()) steps.push_back(std::move(step));
    EXPECT_EQ(steps, (Steps{"open 0", "write 258", "write 290", "start play", "write 322"}));
}

TEST_F(AmrFilePlayerTest, OpenGivesTheRoundedSecondsAndRefusesWhatIsNoAmrFile) {
    struct Case {
        const char* name;
        size_t frames;
        bool header;
        HRESULT result;
        uint32_t seconds;
    };
    // Frames last 20 ms and the length rounds at the half second: 250 frames are 5000 ms, so 5; 25
    // are 500 ms, so 1; 24 are 480 ms, so 0. The refused file leaves the caller's 99 as it was.
    const Case cases[] = {{"empty.amr", 0, true, S_OK, 0},   {"long.amr", 250, true, S_OK, 5},
                          {"half.amr", 25, true, S_OK, 1},   {"short.amr", 24, true, S_OK, 0},
                          {"bare.amr", 25, false, E_FAIL, 99}};
    for (const Case& c : cases) {
        uint32_t seconds = 99;
        EXPECT_EQ(m_player->Open(WriteFile(c.name, SpeechFrames(c.frames), c.header).c_str(), &seconds), c.result)
            << c.name;
        EXPECT_EQ(seconds, c.seconds) << c.name;
    }
    // A header cut short is refused too, and a refused file leaves nothing to play.
    EXPECT_EQ(m_player->Open(WriteFile("cut.amr", {'#', '!', 'A'}, false).c_str(), nullptr), E_FAIL);
    // short.amr opened in this same player before, so E_FAIL here also shows that a refused file
    // drops what was loaded earlier.
    EXPECT_EQ(m_player->Play(), E_FAIL);
    EXPECT_EQ(m_player->Open(L"", nullptr), E_INVALIDARG);
    EXPECT_EQ(m_player->Open(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_player->Open(Util::Convert::Utf8ToWS(m_dir.Path() + "/missing.amr").c_str(), nullptr), E_INVALIDARG);
}

TEST_F(AmrFilePlayerTest, AHeaderOnlyFilePlaysTheChunkPrefixAndStopLetsItPlayAgain) {
    EXPECT_EQ(m_player->Play(), E_FAIL);
    uint32_t seconds = 1;
    ASSERT_EQ(m_player->Open(WriteFile("empty.amr", {}).c_str(), &seconds), S_OK);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(m_player->Play(), S_OK);
    m_clock->Advance(0);
    // No frames means the write holds just the 2-byte prefix, and Play starts the engine without
    // the 200 ms that streamed data has to reach.
    EXPECT_EQ(m_trace.Take(), (Steps{"open 0", "write 2", "start play"}));
    EXPECT_EQ(m_player->Stop(), S_OK);
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), (Steps{"stop play", "close"}));
    EXPECT_EQ(m_player->Play(), S_OK);  // the loaded data stays
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), (Steps{"open 0", "write 2", "start play"}));
    EXPECT_EQ(m_trace.OffLogicLoop(), Steps{});
    // Stop without an engine only resets the start rule.
    m_player->Stop();
    m_player->Stop();
    m_clock->Advance(0);
    EXPECT_EQ(m_trace.Take(), (Steps{"stop play", "close"}));
}

TEST_F(AmrFilePlayerTest, ReleasingThePlayerDestroysItsEngineAtOnce) {
    ASSERT_EQ(m_player->Open(WriteFile("one.amr", SpeechFrames(1)).c_str(), nullptr), S_OK);
    m_player->Play();
    m_clock->Advance(0);
    m_trace.Take();
    m_player->Release();
    // TearDown would release a second time otherwise. No Advance comes before the check, since the
    // engine must be gone when Release returns.
    m_player = nullptr;
    EXPECT_EQ(m_trace.Take(), (Steps{"stop play", "close"}));
}

// The device's voice clips as the engine plays them: the same sound as the reference decoder's.
TEST_F(AmrFilePlayerTest, ClipsPlayAsTheReferenceDecoderDecodesThemAndLastAsLongAsTheyProbe) {
    std::vector<std::pair<int, bool>> clips;
    for (int rate : host::testing::kAmrNbBitRates) clips.emplace_back(rate, false);
    clips.emplace_back(12200, true);
    int n = 0;
    for (const auto& [rate, dtx] : clips) {
        SCOPED_TRACE(std::to_string(rate) + (dtx ? " dtx" : ""));
        const std::string clip = host::testing::MakeAmrFile(m_dir.Path(), rate, dtx);
        ASSERT_FALSE(clip.empty());
        CBIBuffer bytes;
        ASSERT_TRUE(vx::io::ReadWholeFile(clip, bytes));
        const uint8_t* frames = bytes.GetBuffer() + 6;
        const uint32_t length = static_cast<uint32_t>(bytes.GetSize() - 6);
        const int64_t probed = host::testing::ProbePlayMs(clip);
        EXPECT_EQ(devicewnd::GetAmrDurationMs(frames, length), probed);

        // As a stream in pieces that cut frames, the rest handed over by Play; then as a file.
        for (bool asFile : {false, true}) {
            // A new folder for each run, numbered across clips, keeps its WAV file the one entry
            // that is read back below.
            const std::string out = m_dir.Path() + "/out-" + std::to_string(n++);
            std::filesystem::create_directories(out);
            host::CMurlin2::SetOutputFolder(out);
            devicewnd::IAmrFilePlayer* player = nullptr;
            ASSERT_EQ(com::CreateInstance<devicewnd::AmrFilePlayer>(nullptr, devicewnd::IAmrFilePlayer::kIid,
                                                                    reinterpret_cast<void**>(&player)),
                      S_OK);
            if (asFile) {
                uint32_t seconds = 0;
                ASSERT_EQ(player->Open(Util::Convert::Utf8ToWS(clip).c_str(), &seconds), S_OK);
                EXPECT_EQ(seconds, (probed + 500) / 1000);
            } else {
                // AddData takes the base pointer, an offset and a length. Steps of 100 bytes need
                // not fall on frame bounds, and min shortens the last piece.
                for (uint32_t at = 0; at < length; at += 100) player->AddData(frames, at, std::min(100u, length - at));
                m_clock->Advance(0);
            }
            // A stream whose pieces all went out in chunks leaves nothing to hand over.
            const HRESULT played = player->Play();
            EXPECT_TRUE(played == S_OK || (!asFile && played == E_FAIL));
            m_clock->Advance(0);
            player->Release();
            const auto wav = host::ReadWavFile(out + "/" + std::filesystem::directory_iterator(out)->path().filename().string());
            ASSERT_TRUE(wav.has_value());
            EXPECT_EQ(wav->samples, host::testing::DecodeToPcm(clip, "libopencore_amrnb")) << (asFile ? "file" : "stream");
        }
    }
}

TEST(AmrFilePlayerFunctionsTest, HeaderAndDuration) {
    // The seventh byte keeps the shifted check below, file + 1 with length 6, inside the array.
    const uint8_t file[] = {'#', '!', 'A', 'M', 'R', '\n', 0x3C};
    EXPECT_TRUE(devicewnd::HasAmrHeader(file, 6));
    EXPECT_FALSE(devicewnd::HasAmrHeader(file, 5));
    EXPECT_FALSE(devicewnd::HasAmrHeader(file + 1, 6));
    EXPECT_FALSE(devicewnd::HasAmrHeader(nullptr, 6));
    // A SID frame is 6 bytes and NO_DATA 1: two speech frames around them are found.
    const uint8_t silence[] = {0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0x44, 1, 2, 3, 4, 5, 0x7C, 0x7C, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Five frames of 20 ms: 32, 6, 1, 1 and 13 bytes, 53 in total. A walk with one fixed size
    // would miscount them.
    EXPECT_EQ(devicewnd::GetAmrDurationMs(silence, sizeof silence), 100u);
    EXPECT_EQ(devicewnd::GetAmrDurationMs(nullptr, 0), 0u);
}

}  // namespace
