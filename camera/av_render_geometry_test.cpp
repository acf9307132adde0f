#include "camera/av_render_geometry.h"

#include <gtest/gtest.h>

namespace camera {
namespace {

std::string Text(AVVideoSize s) { return std::to_string(s.dwWidth) + "x" + std::to_string(s.dwHeight); }

TEST(AVRenderGeometryTest, TheFillSizeCoversTheBoxAndIsCentred) {
    const struct {
        AVVideoSize box, picture;
        const char* fill;
        RDRect at;  // centred on a box at (10, 20)
    } kCases[] = {
        // 711.1 rounded up to even; 156 pixels cut on each side.
        {{400, 400}, {1280, 720}, "712x400", {10 - 156, 20, 712, 400}},
        {{400, 400}, {720, 1280}, "400x712", {10, 20 - 156, 400, 712}},
        {{640, 480}, {640, 480}, "640x480", {10, 20, 640, 480}},
        {{640, 480}, {320, 240}, "640x480", {10, 20, 640, 480}},
        {{300, 400}, {400, 400}, "400x400", {10 - 50, 20, 400, 400}},
        // 301 rounds up to even; the overhang of 102 splits evenly.
        {{301, 200}, {200, 200}, "301x302", {10, 20 - 51, 301, 302}},
    };
    for (const auto& c : kCases) {
        const AVVideoSize fill = FillSize(c.box, c.picture);
        EXPECT_EQ(Text(fill), c.fill) << Text(c.box) << " " << Text(c.picture);
        const RDRect at = CentredRect({10, 20, static_cast<int32_t>(c.box.dwWidth), static_cast<int32_t>(c.box.dwHeight)},
                                      fill);
        EXPECT_EQ(std::make_tuple(at.x, at.y, at.cx, at.cy), std::make_tuple(c.at.x, c.at.y, c.at.cx, c.at.cy))
            << Text(c.box) << " " << Text(c.picture);
    }
}

TEST(AVRenderGeometryTest, TheNegotiatedSizeIsSnappedToAWideOrFourThreeOrSquareSize) {
    const struct {
        AVVideoSize offered;
        uint32_t rotation;
        AVVideoSize box;
        const char* answer;
    } kCases[] = {
        // The box with its longer side first, 500x300, widened to 16:9 with k = 34.
        {{0, 0}, 0, {300, 500}, "544x306"},
        // The fill size 712x400 widened with k = 45.
        {{1280, 720}, 0, {400, 400}, "720x405"},
        {{640, 480}, 0, {640, 480}, "640x480"},
        // An odd rotation in a box that is not square: the box height across, the offer's ratio down.
        {{1280, 720}, 1, {400, 300}, "304x171"},
        {{1280, 720}, 1, {400, 400}, "720x405"},
        // Neither wide nor 4:3: both sides the longer one.
        {{500, 500}, 0, {500, 500}, "500x500"},
        {{0, 7}, 0, {200, 100}, "208x117"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(Text(NegotiateVideoSize(c.offered, c.rotation, c.box)), c.answer)
            << Text(c.offered) << " r" << c.rotation << " in " << Text(c.box);
}

TEST(AVRenderGeometryTest, SnappingKeepsASizeAlreadyInItsRatio) {
    const struct {
        AVVideoSize size;
        const char* snapped;
    } kCases[] = {
        {{1920, 1080}, "1920x1080"}, {{1921, 1080}, "1936x1089"}, {{800, 600}, "800x600"},
        {{800, 700}, "800x800"},     {{799, 600}, "800x600"},     {{0, 0}, "0x0"},
    };
    for (const auto& c : kCases) EXPECT_EQ(Text(SnapVideoSize(c.size)), c.snapped) << Text(c.size);
}

}  // namespace
}  // namespace camera
