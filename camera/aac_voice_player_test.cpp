/*
 * Runs the player on AAC files made for each test, split into single ADTS frames as a receiver
 * would deliver them. The main test writes the returned AMR to a file, decodes it again and
 * compares it with the input in length and in shape. The others pin down refusals, the samples
 * carried between calls, and how a recorded file is opened. Every case makes its own player,
 * because the decoder and the carried samples would otherwise leak from one case into the next.
 */
#include "camera/aac_voice_player.h"

#include <gtest/gtest.h>

#include <fstream>

#include "camera/adts_frame.h"
#include "devicewnd/amr_file_player.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/com_ptr.h"
#include "platform/host/message_loop.h"
#include "platform/host/mv_string.h"
#include "platform/host/testing/media_fixtures.h"

namespace {

using camera::AacVoicePlayer;

// Packs the two values as AddData unpacks them: Format(8, 16) is 0x081000.
constexpr uint32_t Format(uint32_t khz, uint32_t bits) { return (khz << 16) | (bits << 8); }

std::vector<std::vector<uint8_t>> AdtsFrames(const std::string& path) {
    CBIBuffer bytes;
    EXPECT_TRUE(vx::io::ReadWholeFile(path, bytes));
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    uint8_t frame[camera::kAdtsFrameBufferBytes];
    size_t length = 0;
    // Stepping on by `length` expects the frames to lie back to back. A header announcing zero
    // bytes would leave `at` where it is, so it ends the loop as a failure does.
    while (at < bytes.GetSize() && camera::ExtractAdtsFrame(bytes.GetBuffer() + at, bytes.GetSize() - at, frame, &length) == 0 &&
           length > 0) {
        frames.emplace_back(frame, frame + length);
        at += length;
    }
    return frames;
}

// The clock and the folder are members, so they exist before SetUp starts the message loops and
// outlast TearDown, which stops them.
class AacVoicePlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Util::Misc::InitAsyncMsgLoops(true); }
    void TearDown() override {
        m_clock->Advance(0);
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // Creation hands over one reference and `held` takes its own, so the first is released here
    // and the returned pointer is the sole owner. The downcast is valid because the object was
    // created as this very class.
    CComPtr<AacVoicePlayer> NewPlayer() {
        camera::IAacVoicePlayer* player = nullptr;
        EXPECT_EQ(com::CreateInstance<AacVoicePlayer>(nullptr, camera::IAacVoicePlayer::kIid,
                                                      reinterpret_cast<void**>(&player)),
                  S_OK);
        CComPtr<AacVoicePlayer> held(static_cast<AacVoicePlayer*>(player));
        player->Release();
        return held;
    }
    static CComPtr<IMVBuffer> NewBuffer() {
        CComPtr<IMVBuffer> buffer;
        Util::Data::CreateMVBuffer(&buffer);
        return buffer;
    }
    // Feeds frames until one gives sound (the decoder may hold the first back); its index.
    static size_t FeedUntilSound(AacVoicePlayer* player, const std::vector<std::vector<uint8_t>>& frames, IMVBuffer* out) {
        // When no frame gives sound the result is frames.size(), which is no valid index; callers
        // compare against it before using the result.
        for (size_t i = 0; i < frames.size(); ++i) {
            if (player->AddData(frames[i].data(), Format(8, 16), static_cast<uint32_t>(frames[i].size()), out,
                                nullptr) == S_OK && out->GetSize() > 0)
                return i;
        }
        return frames.size();
    }

    vx::ScopedManualClock m_clock;
    vx::testing::ScopedTempDir m_dir;
};

// Stereo is run as well as mono because a wrong channel step would double the length or mix the
// channels, which mono alone cannot show.
TEST_F(AacVoicePlayerTest, MonoAndStereoStreamsBecomeAmrOfTheirFirstChannelAtTheRightSpeed) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // 2.048 s is a whole number of AAC frames, so the encoder pads nothing at the end; the
        // frame of priming it puts in front is the one the decoder holds back.
        const std::string input = host::testing::MakeAdtsFile(m_dir.Path(), 8000, channels, 2.048);
        ASSERT_FALSE(input.empty());
        const auto frames = AdtsFrames(input);
        ASSERT_GT(frames.size(), 10u);
        CComPtr<AacVoicePlayer> player = NewPlayer();
        CComPtr<IMVBuffer> amr = NewBuffer();
        size_t decoded = 0;
        for (const auto& frame : frames) {
            uint32_t mode = 0;
            const uint32_t before = amr->GetSize();
            if (player->AddData(frame.data(), Format(8, 16), static_cast<uint32_t>(frame.size()), amr.get(), &mode) != S_OK)
                continue;
            ++decoded;
            // An AMR frame at this rate takes 32 bytes, so any other remainder would mean that a
            // piece of a frame was handed out.
            EXPECT_EQ((amr->GetSize() - before) % 32, 0u);
            if (amr->GetSize() > before) EXPECT_EQ(mode, AacVoicePlayer::kAmrMode);
        }
        EXPECT_GE(decoded + 1, frames.size());  // at most the first is held back by the decoder

        const std::string output = m_dir.Path() + "/out-" + std::to_string(channels) + ".amr";
        {
            // The header makes the bare frames a file that a decoder accepts. The inner scope
            // closes the stream, so all bytes are on disk before the file is read back.
            std::ofstream out(output, std::ios::binary);
            out.write("#!AMR\n", 6);
            out.write(reinterpret_cast<const char*>(amr->GetData()), amr->GetSize());
        }
        const std::vector<int16_t> heard = host::testing::DecodeToPcm(output, "libopencore_amrnb");
        const std::vector<int16_t> sent = host::testing::DecodeToPcm(input);
        ASSERT_FALSE(heard.empty());
        ASSERT_FALSE(sent.empty());
        // Each 32 bytes stand for 20 ms. The 2.048 s are 16384 samples, or 102 whole pieces of 160
        // with 64 left waiting: 2040 ms, which is 8 ms short and within the 20 allowed.
        const int64_t heardMs = static_cast<int64_t>(amr->GetSize() / 32) * 20;
        const int64_t sentMs = 2048;
        EXPECT_LE(std::abs(heardMs - sentMs), 20) << heardMs << " ms from " << sentMs << " ms";
        // The right length alone could still be the wrong sound, so the waveforms are compared
        // too.
        EXPECT_GE(host::testing::BestCorrelation(sent, heard, 2400), 0.95);
    }
}

// The refusal rests on the rate the decoder reports, not on `format`, whose whole kilohertz can
// only say 44. The frame is therefore decoded first, and the check stops it before its PCM is
// kept, so no AMR comes out.
TEST_F(AacVoicePlayerTest, AStreamAt44100HzIsRefusedFrameByFrame) {
    const std::string input = host::testing::MakeAdtsFile(m_dir.Path(), 44100, 1, 0.3);
    ASSERT_FALSE(input.empty());
    const auto frames = AdtsFrames(input);
    ASSERT_GE(frames.size(), 3u);
    CComPtr<AacVoicePlayer> player = NewPlayer();
    CComPtr<IMVBuffer> amr = NewBuffer();
    vx::LogCapture log;
    for (const auto& frame : frames)
        EXPECT_EQ(player->AddData(frame.data(), Format(44, 16), static_cast<uint32_t>(frame.size()), amr.get(), nullptr),
                  S_FALSE);
    EXPECT_EQ(amr->GetSize(), 0u);
    EXPECT_TRUE(log.Contains("Only Support 8k sample rate now, samplerate=44100", "AACPlayer"));
}

TEST_F(AacVoicePlayerTest, EdgeCases) {
    const std::string input = host::testing::MakeAdtsFile(m_dir.Path(), 8000, 1, 1.0);
    ASSERT_FALSE(input.empty());
    const auto frames = AdtsFrames(input);
    ASSERT_GE(frames.size(), 4u);

    {  // 8 bits per sample: refused before anything is configured, so a later call still works.
        CComPtr<AacVoicePlayer> player = NewPlayer();
        CComPtr<IMVBuffer> amr = NewBuffer();
        vx::LogCapture log;
        EXPECT_EQ(player->AddData(frames[0].data(), Format(8, 8), static_cast<uint32_t>(frames[0].size()), amr.get(), nullptr),
                  S_FALSE);
        EXPECT_TRUE(log.Contains("Only Support 16 bits now,nBit=8", "AACPlayer"));
        // The same player is used on purpose: the refused call must not have marked the decoder as
        // ready, or the 16-bit frames would go to one never initialised.
        EXPECT_LT(FeedUntilSound(player.get(), frames, amr.get()), frames.size());
    }
    {  // A mono frame keeps all its 1024 samples: six AMR frames, 64 samples wait for the next.
        CComPtr<AacVoicePlayer> player = NewPlayer();
        CComPtr<IMVBuffer> amr = NewBuffer();
        const size_t first = FeedUntilSound(player.get(), frames, amr.get());
        // The frame after the first sounding one is needed below, so it must exist.
        ASSERT_LT(first + 1, frames.size());
        EXPECT_EQ(amr->GetSize(), 6u * 32);
        EXPECT_EQ(player->CarriedSamples(), 64u);
        uint32_t mode = 0;
        // The number of AMR frames per call is not fixed: after this one, 128 + 1024 samples would
        // make seven and leave 32.
        EXPECT_EQ(player->AddData(frames[first + 1].data(), Format(8, 16), static_cast<uint32_t>(frames[first + 1].size()),
                                  amr.get(), &mode),
                  S_OK);
        EXPECT_EQ(amr->GetSize(), 12u * 32);  // 64 + 1024 samples: six more, 128 waiting
        EXPECT_EQ(player->CarriedSamples(), 128u);
        EXPECT_EQ(mode, AacVoicePlayer::kAmrMode);
    }
    {  // Data holding two frames: only the first is decoded.
        CComPtr<AacVoicePlayer> one = NewPlayer();
        CComPtr<AacVoicePlayer> both = NewPlayer();
        CComPtr<IMVBuffer> a = NewBuffer();
        CComPtr<IMVBuffer> b = NewBuffer();
        // Two rounds, because the decoder may hold the first frame back. Round i also reads frame
        // i + 1, so three frames are needed, and the check above ensures four.
        for (size_t i = 0; i + 1 < 3; ++i) {
            std::vector<uint8_t> pair = frames[i];
            pair.insert(pair.end(), frames[i + 1].begin(), frames[i + 1].end());
            one->AddData(frames[i].data(), Format(8, 16), static_cast<uint32_t>(frames[i].size()), a.get(), nullptr);
            both->AddData(pair.data(), Format(8, 16), static_cast<uint32_t>(pair.size()), b.get(), nullptr);
        }
        // Without this, two empty buffers would count as equal and the comparison would prove
        // nothing.
        ASSERT_GT(a->GetSize(), 0u);
        EXPECT_EQ(std::vector<uint8_t>(a->GetData(), a->GetData() + a->GetSize()),
                  std::vector<uint8_t>(b->GetData(), b->GetData() + b->GetSize()));
    }
    {  // A frame cut short, or no data: refused, the caller's buffer unchanged.
        CComPtr<AacVoicePlayer> player = NewPlayer();
        CComPtr<IMVBuffer> amr = NewBuffer();
        vx::LogCapture log;
        // The header still announces the full length, one byte more than is there. As this player
        // is new, the refusal comes while the decoder is being configured, with the same log text
        // as in AddData.
        EXPECT_EQ(player->AddData(frames[0].data(), Format(8, 16), static_cast<uint32_t>(frames[0].size() - 1), amr.get(), nullptr),
                  S_FALSE);
        EXPECT_TRUE(log.Contains("get_one_ADTS_frame failed", "AACPlayer"));
        EXPECT_EQ(player->AddData(nullptr, Format(8, 16), 10, amr.get(), nullptr), S_FALSE);
        EXPECT_EQ(amr->GetSize(), 0u);
    }
}

// One file goes to both players: its first six bytes are not an AMR header, yet the frames after
// them are laid out as usual.
TEST_F(AacVoicePlayerTest, OpenSkipsTheFirstSixBytesWhichTheAmrPlayerChecks) {
    const std::string path = m_dir.Path() + "/recorded.amr";
    {
        std::ofstream out(path, std::ios::binary);
        out.write("NOTAMR", 6);
        const char frame[32] = {0x3C};
        // 25 frames of 20 ms are half a second, which Open reports as 1.
        for (int i = 0; i < 25; ++i) out.write(frame, sizeof frame);
    }
    const std::wstring wide = Util::Convert::Utf8ToWS(path);
    uint32_t seconds = 0;
    // The temporary player lives until the end of the whole expression, so it is still there while
    // Open runs.
    EXPECT_EQ(NewPlayer()->Open(wide.c_str(), &seconds), S_OK);
    EXPECT_EQ(seconds, 1u);
    devicewnd::IAmrFilePlayer* amrPlayer = nullptr;
    ASSERT_EQ(com::CreateInstance<devicewnd::AmrFilePlayer>(nullptr, devicewnd::IAmrFilePlayer::kIid,
                                                            reinterpret_cast<void**>(&amrPlayer)),
              S_OK);
    EXPECT_EQ(amrPlayer->Open(wide.c_str(), &seconds), E_FAIL);
    amrPlayer->Release();
}

}  // namespace
