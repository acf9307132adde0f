/*
 * Runs the walk over hand-made byte sequences and over a metadata array from the FLV builder, some
 * whole and some damaged. Each case states whether the whole sequence should pass.
 */
#include "camera/vqt/amf0_walk.h"

#include <gtest/gtest.h>

#include "camera/vqt/testing/flv_builder.h"

namespace vqt {
namespace {

using testing::Bytes;
using testing::operator+;

TEST(Amf0WalkTest, OnlyWholeValuesPass) {
    // The metadata body after its name: the ECMA array of MetadataBody.
    const Bytes full = testing::MetadataBody({{"framerate", 25}, {"width", 1280}});
    const Bytes array(full.begin() + 13, full.end());
    Bytes deep;
    // Each round opens an object whose member a holds the next one. The 17 objects sit at depths 0
    // to 16, so the null added in the last case is met at depth 17.
    for (int i = 0; i < 17; ++i) deep = deep + Bytes{3, 0, 1, 'a'};
    // The string case holds five top-level values in a row: string, boolean, null, undefined and
    // date. The strict array that announces 0xFFFFFFFF elements holds one null and fails at the
    // second.
    const struct Case {
        const char* name;
        Bytes bytes;
        bool whole;
    } cases[] = {
        {"an ECMA array of numbers", array, true},
        {"nothing", {}, true},
        {"strings, booleans, null, a date", {2, 0, 1, 'x', 1, 1, 5, 6, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"a strict array of two numbers", {10, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"the array without its end marker", Bytes(array.begin(), array.end() - 3), false},
        {"cut in a number", Bytes(array.begin(), array.begin() + 20), false},
        {"a string longer than the bytes", {2, 0, 9, 'x'}, false},
        {"a strict array counting more than it holds", {10, 0xFF, 0xFF, 0xFF, 0xFF, 5}, false},
        {"an unsupported kind", {0x11, 1}, false},
        {"seventeen levels", deep + Bytes{5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsWholeAmf0(c.bytes.data(), c.bytes.size()), c.whole);
    }
}

}  // namespace
}  // namespace vqt
