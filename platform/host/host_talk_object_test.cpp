/*
 * Drives the talk object with WAV files built in memory and a manual clock, so each 20 ms step
 * happens exactly when a test advances time. A recording sink collects the frames and failures,
 * which are compared with a separate encoder's output. One test swaps the sink from a second
 * thread, and the last one feeds damaged bytes straight to the WAV parser.
 */
#include "platform/host/host_talk_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/message_loop.h"
#include "platform/host/wav_file.h"

namespace host {
namespace {

// Appends the low `n` bytes of `v`, lowest first, as WAV fields are stored: 8000 in four bytes
// becomes 40 1F 00 00.
void PutLe(std::string& out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A PCM WAV file of `samples`, as any recorder writes one.
std::string Wav(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
    std::string data;
    for (int16_t s : samples) PutLe(data, static_cast<uint16_t>(s), 2);
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    PutLe(out, static_cast<uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, channels, 2);
    PutLe(out, rate, 4);
    // Bytes per second: 8000 Hz mono with 2-byte samples gives 16000.
    PutLe(out, rate * channels * 2, 4);
    PutLe(out, channels * 2, 2);
    PutLe(out, 16, 2);
    out += "data";
    PutLe(out, static_cast<uint32_t>(data.size()), 4);
    return out + data;
}

// A 440 Hz sine sampled at 8000 Hz, whatever rate the WAV header later claims.
std::vector<int16_t> Tone(size_t n, double amplitude) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * i / 8000.0));
    return s;
}

class TalkSink final : public com::HostObject<ITalkAudioEvents> {
public:
    HRESULT OnTalkAudio(uint32_t flag, const uint8_t* data, uint32_t len) override {
        EXPECT_EQ(flag, 0u);
        // Copies the bytes, because the frame behind `data` is a local of OnStep and ends with it.
        frames.emplace_back(data, data + len);
        return S_OK;
    }
    HRESULT OnRecordFail() override {
        ++nFails;
        return S_OK;
    }
    std::vector<std::string> frames;
    int nFails = 0;
};

class HostTalkObjectTest : public ::testing::Test {
protected:
    void SetUp() override { Util::Misc::InitAsyncMsgLoops(false); }
    void TearDown() override {
        // Stop comes while the loops still exist, and it frees the object from the timer that
        // refers back to it.
        if (m_talk) m_talk->Stop();
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    void StartWith(const std::string& bytes) {
        const std::string path = m_dir.Path() + "/mic.wav";
        // Empty `bytes` writes no file at all, which is how a test asks for a missing microphone.
        if (!bytes.empty()) std::ofstream(path, std::ios::binary) << bytes;
        m_talk = new HostTalkObject(path);
        ASSERT_EQ(m_talk->Init(0), S_OK);
        ASSERT_EQ(m_talk->SetSink(m_sink), S_OK);
        // The result is not checked here, since a bad file is expected to show up as OnRecordFail.
        m_talk->Start();
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir{"nex_talk"};
    CComPtr<TalkSink> m_sink{new TalkSink};
    CComPtr<HostTalkObject> m_talk;
};

TEST_F(HostTalkObjectTest, EachStepIsOneAmrFrameOfTheMicrophoneAndTheLevelIsItsPeak) {
    // Eight steps of sound, more than the test uses, so the recording does not run out and reset
    // the level.
    const std::vector<int16_t> tone = Tone(8 * 160, 32767);
    StartWith(Wav(8000, 1, tone));
    EXPECT_EQ(m_talk->Start(), S_FALSE);
    m_clock->Advance(3 * HostTalkObject::kStepMs);
    uint32_t level = 0;
    EXPECT_EQ(m_talk->GetLevel(&level), S_OK);
    EXPECT_GT(level, 40000u);
    EXPECT_EQ(m_talk->GetLevel(nullptr), E_INVALIDARG);

    // The codec carries state from frame to frame, so the reference starts fresh and must be fed
    // the same steps in the same order.
    AmrNbEncoder reference;
    ASSERT_EQ(m_sink->frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_sink->frames[i], reference.Encode(std::span(tone).subspan(i * 160, 160))) << i;
        EXPECT_EQ(m_sink->frames[i].size(), AmrNbEncoder::kFrameBytes);
        EXPECT_EQ(static_cast<uint8_t>(m_sink->frames[i][0]), 0x3C);  // 12.2k, good frame
    }
    // A cleared sink hears nothing more; the stop ends the steps.
    m_talk->SetSink(nullptr);
    m_clock->Advance(HostTalkObject::kStepMs);
    EXPECT_EQ(m_sink->frames.size(), 3u);
    m_talk->Stop();
    EXPECT_EQ(m_talk->GetLevel(&level), S_OK);
    EXPECT_EQ(level, 0u);
}

TEST_F(HostTalkObjectTest, SilenceHasLevelZero) {
    StartWith(Wav(8000, 1, std::vector<int16_t>(4 * 160, 0)));
    m_clock->Advance(2 * HostTalkObject::kStepMs);
    // A nonzero start value proves that GetLevel wrote the 0.
    uint32_t level = 77;
    m_talk->GetLevel(&level);
    EXPECT_EQ(level, 0u);
    // Silence is still encoded and sent; only the level shows it.
    EXPECT_EQ(m_sink->frames.size(), 2u);
}

TEST_F(HostTalkObjectTest, AMicrophoneThatCannotBeReadIsARecordFailure) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"missing", ""},
        {"44.1 kHz", Wav(44100, 1, Tone(1000, 1000))},
        {"stereo", Wav(8000, 2, Tone(1000, 1000))},
        {"not a WAV", "RIFF....AVI "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file, so that no case can read another's bytes.
        std::remove((m_dir.Path() + "/mic.wav").c_str());
        m_sink = new TalkSink;
        StartWith(c.bytes);
        // Start only arms the failure timer; advancing the clock lets it fire.
        m_clock->Advance(HostTalkObject::kStepMs);
        EXPECT_EQ(m_sink->nFails, 1);
        EXPECT_TRUE(m_sink->frames.empty());
        m_talk->Stop();
    }
}

// The sink is swapped on another thread while steps run on the main loop: once the clearing call
// has returned, the old sink hears nothing more.
TEST_F(HostTalkObjectTest, ASinkClearedFromAnotherThreadHearsNothingAfterwards) {
    class CountingSink final : public com::HostObject<ITalkAudioEvents> {
    public:
        HRESULT OnTalkAudio(uint32_t, const uint8_t*, uint32_t) override {
            ++nCalls;
            return S_OK;
        }
        HRESULT OnRecordFail() override { return S_OK; }
        // Atomic because the main thread counts while the swapper thread reads.
        std::atomic<int> nCalls{0};
    };
    // 400 steps outlast the 310 taken below, so the calls cannot stop merely because the recording
    // ended.
    StartWith(Wav(8000, 1, Tone(400 * 160, 1000)));
    CComPtr<CountingSink> sink(new CountingSink);
    int afterClear = 0;
    std::thread swapper([&] {
        for (int i = 0; i < 200; ++i) {
            m_talk->SetSink(sink);
            m_talk->SetSink(nullptr);
        }
        // Read after the last clearing call has returned, so any later increase means a late call
        // into the sink.
        afterClear = sink->nCalls;
    });
    for (int i = 0; i < 300; ++i) m_clock->Advance(HostTalkObject::kStepMs);
    swapper.join();
    m_clock->Advance(10 * HostTalkObject::kStepMs);
    EXPECT_EQ(sink->nCalls, afterClear);
}

TEST(WavFileTest, DamagedFilesAreRefusedWithinTheirBytes) {
    const std::string good = Wav(8000, 1, {1, -2, 3});
    const auto wav = ParseWav(reinterpret_cast<const uint8_t*>(good.data()), good.size());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples, (std::vector<int16_t>{1, -2, 3}));
    // The cuts leave nothing, a partial RIFF header, a partial format chunk, and sample data one
    // byte short.
    for (size_t cut : {size_t{0}, size_t{11}, size_t{30}, good.size() - 1}) {
        EXPECT_FALSE(ParseWav(reinterpret_cast<const uint8_t*>(good.data()), cut)) << cut;
    }
    std::string huge = good;
    // Bytes 40 to 43 hold the data length; 6 becomes 65535 while only 6 bytes follow.
    huge[40] = '\xFF';  // the data chunk claims more than the file holds
    huge[41] = '\xFF';
    EXPECT_FALSE(ParseWav(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
}

}  // namespace
}  // namespace host
