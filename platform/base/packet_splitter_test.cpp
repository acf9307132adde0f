/*
 * Feeds streams with a 2-byte length head to the splitter and compares the payloads it delivers.
 * One stream is cut into chunks of every size, so packets are completed both from the caller's
 * bytes and from the held ones. Bad lengths must stop the splitter for good, but not take back
 * packets already delivered.
 */
#include "platform/base/packet_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 2-byte big-endian length that counts the whole packet.
bool Length16(const uint8_t* data, uint32_t len, uint32_t* packetLen) {
    if (len < 2) return false;
    *packetLen = (data[0] << 8) | data[1];
    return true;
}

// Returns the payloads in brackets without their heads, so a packet of length 2 shows as [].
// Subtracting 2 cannot wrap, as these splitters refuse lengths below their head size of 2.
std::string Feed(CVXPacketSplitter& splitter, const std::string& bytes, bool* ok = nullptr) {
    std::string out;
    const bool fed = splitter.Feed(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), [&](const uint8_t* p, uint32_t n) {
            out += "[" + std::string(reinterpret_cast<const char*>(p) + 2, n - 2) + "]";
        });
    if (ok) *ok = fed;
    return out;
}

TEST(PacketSplitterTest, HandsOutWholePacketsHoweverTheBytesArrive) {
    // The explicit size, 5 + 2 + 3, is needed because the text contains zero bytes. The literal is
    // split after \x05 because a, b and c would otherwise be read as more hex digits.
    const std::string stream = std::string(
        "\x00\x05"
        "abc"
        "\x00\x02"
        "\x00\x03"
        "z",
        10);
    // Chunk 1 cuts through every head, while chunk 10 delivers the whole stream in one call.
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        CVXPacketSplitter splitter(2, &Length16, 100);
        std::string got;
        for (size_t at = 0; at < stream.size(); at += chunk) got += Feed(splitter, stream.substr(at, chunk));
        EXPECT_EQ(got, "[abc][][z]") << "chunk " << chunk;
        EXPECT_EQ(splitter.Buffered(), 0u);
    }
}

TEST(PacketSplitterTest, RefusesLengthsBelowTheHeadOrAboveTheLimitForGood) {
    struct Case {
        std::string bytes;
        std::string before;
    } cases[] = {
        {std::string("\x00\x01", 2), ""},
        {std::string("\x00\x03"
                     "a"
                     "\x00\x00",
                     5),
         "[a]"},
        {std::string("\x00\x65", 2), ""},  // 101 > 100, refused before its bytes arrive
    };
    for (const auto& c : cases) {
        CVXPacketSplitter splitter(2, &Length16, 100);
        bool ok = true;
        EXPECT_EQ(Feed(splitter, c.bytes, &ok), c.before);
        EXPECT_FALSE(ok);
        // This packet is well formed, so only the earlier refusal can keep it from coming out.
        EXPECT_EQ(Feed(splitter,
                       std::string("\x00\x03"
                                   "b",
                                   3),
                       &ok),
                  "");
        EXPECT_FALSE(ok);
    }
}

}  // namespace
