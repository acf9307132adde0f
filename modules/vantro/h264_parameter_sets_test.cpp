#include "modules/vantro/h264_parameter_sets.h"

#include <gtest/gtest.h>

#include "platform/base/testing/temp_dir.h"
#include "sim/sim_camera_fixture.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(H264ParameterSetsTest, ReadsTheCroppedSizeAndFrameRateOfAKeyFrame) {
    vx::testing::ScopedTempDir dir{"nex_parameter_sets"};
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{96, 64}, Case{100, 58}, Case{176, 144}, Case{642, 362}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto fixture = sim::MakeCameraFixture(dir.Path(), c.width, c.height, 2);
        ASSERT_TRUE(fixture);
        const auto sets = vantro::FindParameterSets(Bytes(fixture->units[0]), fixture->units[0].size());
        ASSERT_TRUE(sets);
        EXPECT_EQ(sets->pps[0] & 0x1F, 8);
        const auto info = vantro::ReadSequenceParameterSet(sets->sps);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dwWidth, c.width);
        EXPECT_EQ(info->dwHeight, c.height);
        EXPECT_EQ(double(info->dwFrameNum) / info->dwFrameDen, 1.0 / 25);

        EXPECT_FALSE(vantro::FindParameterSets(Bytes(fixture->units[1]), fixture->units[1].size()));
        // Cut before the size is read; the tail after the timing is never needed.
        for (size_t cut = 0; cut < 8; ++cut)
            EXPECT_FALSE(vantro::ReadSequenceParameterSet(sets->sps.substr(0, cut))) << "cut at " << cut;
    }
}

}  // namespace
