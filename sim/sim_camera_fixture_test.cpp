/*
 * Pins how SplitAccessUnits cuts an H.264 byte stream and how SplitAmrStorage cuts an AMR file:
 * the pieces are the input's own bytes in order, start codes and mode bytes included.
 */
#include "sim/sim_camera_fixture.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(SimCameraFixtureTest, AccessUnitsStartAtTheirDelimitersWhateverTheStartCodesLength) {
    const std::string aud4 = Bytes({0, 0, 0, 1, 0x09, 0x10});
    const std::string sps = Bytes({0, 0, 0, 1, 0x67, 0x42});
    // Ends in 00 00 03, which must not pass for a start code: the cut belongs at the 00 00 01 that
    // follows.
    const std::string idr = Bytes({0, 0, 1, 0x65, 0x88, 0x00, 0x00, 0x03});
    const std::string aud3 = Bytes({0, 0, 1, 0x09, 0x30});
    const std::string slice = Bytes({0, 0, 1, 0x41, 0x9a});
    const std::string lead = Bytes({0, 0, 1, 0x06, 0x05});  // before any delimiter
    EXPECT_EQ(SplitAccessUnits(aud4 + sps + idr + aud3 + slice),
              (std::vector<std::string>{aud4 + sps + idr, aud3 + slice}));
    EXPECT_EQ(SplitAccessUnits(lead + aud3 + slice), (std::vector<std::string>{lead, aud3 + slice}));
    EXPECT_TRUE(SplitAccessUnits("").empty());
}

TEST(SimCameraFixtureTest, AmrStorageFramesAreMeasuredByTheirModeByte) {
    // Bits 3 to 6 of the first byte give the mode: 0x3c is mode 7 with 31 bytes after it, 0x44
    // mode 8 with 5, 0x7c mode 15 with none.
    const std::string mr122 = "\x3c" + std::string(31, 'a');
    const std::string sid = "\x44" + std::string(5, 'b');
    const std::string noData = "\x7c";
    struct Case {
        std::string file;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"#!AMR\n" + mr122 + sid + noData, {mr122, sid, noData}},
        {"#!AMR\n" + mr122 + mr122.substr(0, 10), {mr122}},  // cut short
        {"#!AMX\n" + mr122, {}},                             // not AMR storage
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAmrStorage(c.file), c.frames);
}

}  // namespace
}  // namespace sim
