/*
 * Drives the recorder with the fixture's H.264 units and AMR frames, then judges it by the name
 * Close gives, the files left in a scratch folder and the streams a probe finds in them. SetUp
 * leaves the plug-in's bin out, so a test calls InstallMuxer when the recorder is to find its
 * module. Each recording goes Open, StartThread, pushes, Close, with audio pushed before video
 * where both are used.
 */
#include "camera/mp4_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/base/log.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/host/host_context.h"
#include "platform/host/host_files.h"
#include "platform/host/testing/media_fixtures.h"
#include "plugin/host_context.h"
#include "sim/sim_camera_fixture.h"

namespace camera {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kStart = 1706745598;  // 2024-01-31 23:59:58
// Five seconds after kStart, with midnight UTC at 1706745600 between them, so month and day both
// differ in the two halves of the name.
constexpr uint64_t kEnd = 1706745603;    // 2024-02-01 00:00:03

// A plug-in folder whose bin holds the built muxer module (or nothing), and the camera fixture's
// units (an IDR every ten) with two AMR frames per unit.
class Mp4RecorderTest : public ::testing::Test {
protected:
    // The plug-in folder must exist before InstallMuxer links bin inside it. A failed fixture is a
    // fatal failure here, so the test body, which dereferences m_fixture, does not run.
    void SetUp() override {
        host::SetHostDataFolder(m_dir.Path());
        host::AddFileSystemPrefix(L"NEX:", m_dir.Path() + "/plugins/NEX");
        fs::create_directories(m_dir.Path() + "/plugins/NEX");
        plugin::SetHostContext(m_context);
        m_fixture = sim::MakeCameraFixture(m_dir.Path(), 96, 64, 30);
        ASSERT_TRUE(m_fixture);
    }
    // Throws when bin is there already, so a test calls it once or removes the link first.
    void InstallMuxer() {
        fs::create_directory_symlink(NEX_PLUGIN_BIN_DIR, m_dir.Path() + "/plugins/NEX/bin");
    }
    // Pushes the units from first up to but not including last. The key word is 0 for units 0, 10
    // and 20, so a range from 3 starts the recording at unit 10.
    void PushUnits(Mp4Recorder& recorder, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const std::string& unit = m_fixture->units[i];
            const uint32_t key = i % sim::CameraFixture::kIdrEvery == 0 ? 0 : 1;
            recorder.PushVideo(reinterpret_cast<const uint8_t*>(unit.data()),
                               static_cast<uint32_t>(unit.size()), static_cast<uint32_t>(i * 40), key, 0, 0);
        }
    }
    void PushAudio(Mp4Recorder& recorder, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            const std::string& frame = m_fixture->audioFrames[i];
            recorder.PushAudio(reinterpret_cast<const uint8_t*>(frame.data()),
                               static_cast<uint16_t>(frame.size()), 7);
        }
    }
    std::wstring Folder() const { return Util::Convert::Utf8ToWS(m_dir.Path() + "/rec"); }
    std::vector<std::string> FilesInFolder() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() + "/rec", ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    vx::testing::ScopedTempDir m_dir{"nex_mp4_recorder"};
    CComPtr<host::HostContext> m_context = host::HostContext::Create(L"NEX");
    std::optional<sim::CameraFixture> m_fixture;
};

TEST_F(Mp4RecorderTest, NamesTheFileAfterItsStartAndEndTimesAcrossMidnight) {
    EXPECT_EQ(Mp4Recorder::TimeName(kStart), L"20240131_235958");
    EXPECT_EQ(Mp4Recorder::TimeName(kEnd), L"20240201_000003");
    InstallMuxer();
    Mp4Recorder recorder;
    ASSERT_EQ(recorder.Open(Folder().c_str(), kStart, 640, 480), S_OK);
    ASSERT_TRUE(recorder.StartThread());
    PushUnits(recorder, 0, 10);
    EXPECT_EQ(recorder.Close(kEnd).str(), Folder() + L"/20240131_235958-20240201_000003.mp4");
    EXPECT_EQ(FilesInFolder(), std::vector<std::string>{"20240131_235958-20240201_000003.mp4"});
}

TEST_F(Mp4RecorderTest, RecordsFromTheFirstKeyFrameWithTheAudioThatCameFirst) {
    struct Case {
        size_t firstUnit;
        size_t audioFrames;
        const char* probe;
    };
    // Thirty units of 40 ms make 1.2 s, and sixty audio frames of 20 ms match that though all were
    // pushed before the key frame. From unit 3, units 3 to 9 are dropped and 10 to 29 stay: 20
    // frames, 0.8 s, no audio stream. The 96x64 is the stream's own size, not the 640x480 given to
    // Open.
    const Case cases[] = {
        {0, 60, "h264,96,64,1.200000,30\namr_nb,1.200000,60\n"},
        {3, 0, "h264,96,64,0.800000,20\n"},
    };
    InstallMuxer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstUnit);
        // Both cases use the same times and so the same file name; the earlier file must go first.
        fs::remove_all(m_dir.Path() + "/rec");
        Mp4Recorder recorder;
        recorder.Open(Folder().c_str(), kStart, 640, 480);
        ASSERT_TRUE(recorder.StartThread());
        PushAudio(recorder, c.audioFrames);
        PushUnits(recorder, c.firstUnit, 30);
        const std::wstring name = recorder.Close(kEnd).str();
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(host::testing::ProbeStreams(Util::Convert::Utf8FromWS(name),
                                              "codec_name,width,height,nb_read_frames,duration"),
                  c.probe);
        EXPECT_EQ(FilesInFolder().size(), 1u);
    }
}

TEST_F(Mp4RecorderTest, GivesAnEmptyNameAndLeavesNoFileWhenNothingWasRecorded) {
    struct Case {
        const char* what;
        bool muxer;
        size_t firstUnit;
    };
    const Case cases[] = {
        {"no key frame", true, 1},
        {"no muxer module", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // Removes the link only, not the built module behind it.
        fs::remove(m_dir.Path() + "/plugins/NEX/bin", ec);
        if (c.muxer) InstallMuxer();
        vx::LogCapture log;
        Mp4Recorder recorder;
        recorder.Open(Folder().c_str(), kStart, 96, 64);
        ASSERT_TRUE(recorder.StartThread());
        PushAudio(recorder, 20);
        // Units 1 to 9 hold no key frame, while 0 to 8 begin with one, so in the second case only
        // the absent module stops the recording.
        PushUnits(recorder, c.firstUnit, c.firstUnit + 9);
        EXPECT_TRUE(recorder.Close(kEnd).str().empty());
        EXPECT_TRUE(log.Contains("no recording under", "Mp4Recorder"));
        EXPECT_TRUE(FilesInFolder().empty());
    }
}

}  // namespace
}  // namespace camera
