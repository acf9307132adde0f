#include "modules/vantro/mp4_muxer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/mv_string.h"
#include "platform/host/testing/media_fixtures.h"
#include "sim/sim_camera_fixture.h"

namespace {

// Ten units a GOP, 25 a second, and two AMR frames for each unit; the size given to Open is not
// the stream's, which the file must take from the sequence set.
class Mp4MuxerTest : public ::testing::Test {
protected:
    static constexpr uint32_t kWidth = 96;
    static constexpr uint32_t kHeight = 64;

    void SetUp() override {
        m_fixture = sim::MakeCameraFixture(m_dir.Path(), kWidth, kHeight, 30);
        ASSERT_TRUE(m_fixture);
        ASSERT_GE(m_fixture->audioFrames.size(), 60u);
    }
    std::wstring Path(const char* name) const { return Util::Convert::Utf8ToWS(m_dir.Path() + "/" + name); }
    // Units [first, last) with their audio, video before the audio of each unit.
    void WriteUnits(vantro::Mp4Muxer& muxer, size_t first, size_t last, bool audio) {
        for (size_t i = first; i < last; ++i) {
            const std::string& unit = m_fixture->units[i];
            const bool key = i % sim::CameraFixture::kIdrEvery == 0;
            muxer.WriteSample(reinterpret_cast<const uint8_t*>(unit.data()),
                              static_cast<uint32_t>(unit.size()), 1, key ? 1 : 0);
            if (!audio) continue;
            const std::string two = m_fixture->audioFrames[2 * i] + m_fixture->audioFrames[2 * i + 1];
            muxer.WriteSample(reinterpret_cast<const uint8_t*>(two.data()), static_cast<uint32_t>(two.size()),
                              0, 0);
        }
    }
    // "codec,width,height,duration,frames" per stream (no size for audio), as ffprobe reads the file.
    static std::string Probe(const std::wstring& path) {
        return host::testing::ProbeStreams(Util::Convert::Utf8FromWS(path),
                                           "codec_name,width,height,nb_read_frames,duration");
    }

    vx::testing::ScopedTempDir m_dir{"nex_mp4_muxer"};
    std::optional<sim::CameraFixture> m_fixture;
};

TEST_F(Mp4MuxerTest, WritesWhatFfprobeReadsFromTheFirstKeyFrame) {
    struct Case {
        const char* name;
        bool audio;
        size_t first;  // the first unit written
        const char* probe;
    };
    const Case cases[] = {
        {"both.mp4", true, 0, "h264,96,64,1.200000,30\namr_nb,1.200000,60\n"},
        {"video.mp4", false, 0, "h264,96,64,1.200000,30\n"},
        // Units before the first key frame have nothing to decode from and are not written.
        {"late.mp4", true, 4, "h264,96,64,0.800000,20\namr_nb,0.800000,40\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantro::Mp4Muxer muxer;
        ASSERT_TRUE(muxer.Open(Path(c.name).c_str(), 640, 480));
        if (c.audio) {
            EXPECT_TRUE(muxer.SetAudioFormat(vantro::kAudioAmrNb));
        }
        WriteUnits(muxer, c.first, 30, c.audio);
        EXPECT_TRUE(muxer.Close());
        EXPECT_EQ(Probe(Path(c.name)), c.probe);
    }
}

TEST_F(Mp4MuxerTest, RefusesAFormatAfterTheFirstOrAfterTheHeaderAndOneItCannotRecord) {
    vx::LogCapture log;
    vantro::Mp4Muxer first;
    ASSERT_TRUE(first.Open(Path("first.mp4").c_str(), kWidth, kHeight));
    EXPECT_FALSE(first.SetAudioFormat(1));
    EXPECT_TRUE(first.SetAudioFormat(vantro::kAudioAmrNb));
    EXPECT_FALSE(first.SetAudioFormat(vantro::kAudioAmrNb));
    EXPECT_FALSE(first.Close());  // no video: nothing playable

    vantro::Mp4Muxer later;
    ASSERT_TRUE(later.Open(Path("later.mp4").c_str(), kWidth, kHeight));
    WriteUnits(later, 0, 10, true);  // audio without a format is dropped
    EXPECT_FALSE(later.SetAudioFormat(vantro::kAudioAmrNb));
    EXPECT_TRUE(later.Close());
    EXPECT_EQ(Probe(Path("later.mp4")), "h264,96,64,0.400000,10\n");
    EXPECT_TRUE(log.Contains("audio format 7 refused: the format is set already", "Vantro"));
}

TEST_F(Mp4MuxerTest, ClosingWithoutAKeyFrameAnswersFalse) {
    vantro::Mp4Muxer muxer;
    ASSERT_TRUE(muxer.Open(Path("none.mp4").c_str(), kWidth, kHeight));
    ASSERT_TRUE(muxer.SetAudioFormat(vantro::kAudioAmrNb));
    WriteUnits(muxer, 1, 10, true);
    EXPECT_FALSE(muxer.Close());
    EXPECT_FALSE(muxer.Open(L"/no/such/folder/x.mp4", kWidth, kHeight));
}

TEST_F(Mp4MuxerTest, AFileCutOffWhileOpenReadsToItsLastWholeFragment) {
    vantro::Mp4Muxer muxer;
    ASSERT_TRUE(muxer.Open(Path("open.mp4").c_str(), kWidth, kHeight));
    ASSERT_TRUE(muxer.SetAudioFormat(vantro::kAudioAmrNb));
    WriteUnits(muxer, 0, 25, true);  // the key frame of unit 20 put units 0-19 on disk
    std::filesystem::copy_file(m_dir.Path() + "/open.mp4", m_dir.Path() + "/cut.mp4");
    EXPECT_EQ(Probe(Path("cut.mp4")), "h264,96,64,0.800000,20\namr_nb,0.800000,40\n");
}

}  // namespace
