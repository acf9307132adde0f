/*
 * Feeds hand-built FLV video bodies to RtmpFrameStep and checks what each packet yields: 0 for a
 * key frame, 1 for another frame, nothing otherwise. A case is a row of packets with the value
 * expected from each, run through one step object, so earlier packets decide what later ones give.
 * The malformed rows also check that lengths inside the data never lead a read past the body.
 */
#include "camera/vqt/rtmp_frame_step.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "camera/vqt/testing/flv_builder.h"

namespace vqt {
namespace {

using testing::AvcBody;
using testing::AvcSequenceHeader;
using testing::Bytes;
using testing::operator+;

// The low five bits of a unit's first byte are its H.264 type: 0x65 & 0x1f is 5, an IDR slice, and
// 0x41 & 0x1f is 1, a non-IDR slice.
const Bytes kIdr = {0x65, 0x88};
const Bytes kSlice = {0x41, 0x9a};
constexpr std::optional<uint32_t> kNone;

// Each case steps its packets in order on one state.
TEST(RtmpFrameStepTest, OneFramePerPacket) {
    const struct Case {
        const char* name;
        // Order matters within a row: a slice after an undelivered IDR still expects 1, while a
        // slice with no IDR before it expects nothing.
        std::vector<std::pair<Bytes, std::optional<uint32_t>>> packets;
    } cases[] = {
        {"after a sequence header an IDR packet is one key frame, four slices one frame",
         {{AvcSequenceHeader(), kNone}, {AvcBody(1, {kIdr, kIdr, kIdr, kIdr}), 0u},
          {AvcBody(2, {kSlice, kSlice, kSlice, kSlice}), 1u}}},
        {"an IDR before both parameter sets are known is not delivered",
         {{AvcBody(1, {kIdr}), kNone}, {AvcBody(2, {kSlice}), 1u}}},
        {"in-band parameter sets count", {{AvcBody(1, {{0x67, 1}, {0x68, 2}, kIdr}), 0u}}},
        {"slices before the first IDR are never delivered", {{AvcSequenceHeader(), kNone}, {AvcBody(2, {kSlice}), kNone}}},
        {"the length size of the record", {{AvcSequenceHeader(2), kNone}, {AvcBody(1, {kIdr, kIdr}, 2), 0u}}},
        {"a unit longer than the packet gives no frame",
         {{AvcSequenceHeader(), kNone}, {Bytes{0x17, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xf0, 0x65}, kNone},
          {Bytes{0x17, 1, 0, 0, 0, 0, 0, 0, 1, 0x65, 0x7f, 0xff, 0xff, 0xff, 0x41}, kNone}}},
        {"short sequence headers and bodies are read within their end",
         {{Bytes{0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x1f, 0xff, 0xe1, 0}, kNone}, {Bytes{0x17, 0}, kNone},
          {Bytes{0x17, 1, 0, 0}, kNone}, {Bytes{0x17}, kNone}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case keeps one row's parameter sets from reaching the next.
        RtmpFrameStep step;
        for (size_t i = 0; i < c.packets.size(); ++i) {
            SCOPED_TRACE(i);
            const Bytes& body = c.packets[i].first;
            std::vector<uint8_t> exact(body);  // its own block: a read past it trips the sanitizer
            exact.shrink_to_fit();
            EXPECT_EQ(step.Step(exact.data(), exact.size()), c.packets[i].second);
        }
    }
}

}  // namespace
}  // namespace vqt
