/*
 * Checks the parser by the sizes it asks for and by what reaches a recording sink. FeedAsAsked
 * plays the caller, cutting a built stream by each answer, so one wrong size shifts the chunks
 * after it and shows in the list. The second test also calls Feed and Reset directly to reach the
 * states a well-formed stream does not.
 */
#include "camera/vqt/flv_tag_parser.h"

#include <gtest/gtest.h>

#include "camera/vqt/testing/flv_builder.h"
#include "camera/vqt/testing/recording_probe_events.h"

namespace vqt {
namespace {

using testing::AacBody;
using testing::AvcBody;
using testing::AvcSequenceHeader;
using testing::Bytes;
using testing::operator+;
using testing::FlvHeader;
using testing::FlvTag;
using testing::RecordedFrame;

// Feeds `stream` in the chunks the parser asks for; gives the sizes it asked for.
std::vector<uint32_t> FeedAsAsked(FlvTagParser& parser, const Bytes& stream, uint32_t first) {
    std::vector<uint32_t> wanted;
    size_t pos = 0;
    // Ends when the wanted chunk would run past the stream, so an incomplete tail is not fed. The
    // last size in the list is therefore a request that was not met.
    for (uint32_t size = first; pos + size <= stream.size();) {
        const Bytes chunk(stream.begin() + static_cast<long>(pos), stream.begin() + static_cast<long>(pos + size));
        pos += size;
        size = parser.Feed(chunk.data(), static_cast<uint32_t>(chunk.size()));
        wanted.push_back(size);
    }
    return wanted;
}

TEST(FlvTagParserTest, CutsTagsAndReportsFramesAndAudio) {
    const Bytes idr = AvcBody(1, {{0x65, 0x88}});
    const Bytes slice = AvcBody(2, {{0x41, 0x9a}});
    const Bytes script = {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
    // Type 18 is neither audio nor video, so its body must be consumed without reaching the sink.
    const Bytes stream = FlvHeader() + FlvTag(18, 0, script) + FlvTag(9, 0, AvcSequenceHeader()) +
                         FlvTag(8, 0, AacBody()) + FlvTag(9, 40, idr) + FlvTag(9, 0x01000050, slice);
    auto events = std::make_shared<testing::RecordingProbeEvents>();
    FlvTagParser parser(events);
    const auto body = [](const Bytes& b) { return static_cast<uint32_t>(b.size() + 4); };
    // The 13-byte file header yields the first 11. Each of the five tags then yields its body size
    // plus 4, followed by 11 for the next tag header.
    EXPECT_EQ(FeedAsAsked(parser, stream, FlvTagParser::kFileHeaderChunk),
              (std::vector<uint32_t>{11, body(script), 11, body(AvcSequenceHeader()), 11, body(AacBody()), 11,
                                     body(idr), 11, body(slice), 11}));
    // The extension byte is the time stamp's high byte.
    EXPECT_EQ(events->frames, (std::vector<RecordedFrame>{{0, 40}, {1, 0x01000050}}));
    EXPECT_EQ(events->audioTags, 1u);
    EXPECT_EQ(events->audioBytes, AacBody().size());
}

TEST(FlvTagParserTest, AWrongHeaderLengthIsAskedForAgainAndResetChoosesTheNextPart) {
    auto events = std::make_shared<testing::RecordingProbeEvents>();
    FlvTagParser parser(events);
    parser.Reset(false);
    // Five bytes of value 9 would read as a video tag type if the length were not checked first.
    const Bytes shortHeader(5, 9);
    EXPECT_EQ(parser.Feed(shortHeader.data(), 5), FlvTagParser::kTagHeaderChunk);
    const Bytes tag = FlvTag(9, 7, AvcBody(1, {{0x65, 0}}));
    // The built tag holds header, body and trailing size field, so taking off the 11 header bytes
    // leaves just what the parser asks for.
    EXPECT_EQ(FeedAsAsked(parser, tag, 11), (std::vector<uint32_t>{static_cast<uint32_t>(tag.size() - 11), 11}));
    EXPECT_EQ(events->frames, (std::vector<RecordedFrame>{{0, 7}}));
    parser.Reset(true);
    EXPECT_EQ(parser.Feed(FlvHeader().data(), 13), FlvTagParser::kTagHeaderChunk);
}

}  // namespace
}  // namespace vqt
