/*
 * Checks the range parser against hand-built protobuf bytes and Base64 words, and the list's
 * growth on its own. The helpers build the input texts and turn a list into pairs that can be
 * compared in one step.
 */
#include "core/devices/record_time_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/storage/base64.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// Base64 of the big-endian words.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string raw;
    for (uint32_t w : words) {
        // The highest byte goes first: 5 becomes 00 00 00 05.
        for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<char>(w >> shift));
    }
    // Base64 needs four characters for every three bytes begun, plus one spare here: 24 raw bytes
    // give 33.
    std::vector<char> text(4 * ((raw.size() + 2) / 3) + 1);
    auto size = static_cast<uint32_t>(text.size());
    Base64Encode(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<uint32_t>(raw.size()), text.data(),
                 &size);
    return std::string(text.data(), size);
}

Ranges Read(const TimeRangeList& list) {
    Ranges out;
    for (uint32_t i = 0; i < list.dwCount; ++i)
        out.emplace_back(list.pItems[i].ddwStart, list.pItems[i].ddwEnd);
    return out;
}

TEST(RecordTimeRangesTest, BothRecordFormatsWithInvalidPairsAndTruncatedInput) {
    // A range message {1: {2: start, 3: end}}.
    const std::string range5to10 = Bytes({0x0A, 0x04, 0x10, 0x05, 0x18, 0x0A});
    // 0x0A opens field 1, 0x04 is its length, and 0x10 and 0x18 are the tags of start and end. The
    // start of 0 makes the pair invalid.
    const std::string range0to9 = Bytes({0x0A, 0x04, 0x10, 0x00, 0x18, 0x09});
    // Start and end are equal, which the filter also drops.
    const std::string range9to9 = Bytes({0x0A, 0x04, 0x10, 0x09, 0x18, 0x09});
    // In the first words case 7 is skipped, 2 is the count, 1 to 5 is kept and 6 to 4 is dropped.
    const struct {
        const char* name;
        std::string version;
        std::string text;
        bool ok;
        Ranges ranges;
    } cases[] = {
        {"protobuf 1.2", "1.2", range5to10, true, {{5, 10}}},
        {"protobuf 1.0, invalid pairs skipped", "1.0", range0to9 + range9to9 + range5to10, true, {{5, 10}}},
        {"protobuf, only invalid pairs", "1.2", range0to9 + range9to9, false, {}},
        {"protobuf cut inside a range", "1.2", range5to10 + Bytes({0x0A, 0x04, 0x10}), false, {}},
        {"protobuf, nothing", "1.2", "", false, {}},
        {"words 1.3", "1.3", Words({7, 2, 1, 5, 6, 4}), true, {{1, 5}}},
        {"words, count beyond the data", "2", Words({0, 5, 10, 20, 30, 40}), true, {{10, 20}, {30, 40}}},
        {"words cut inside a pair", "1.3", Words({0, 2, 10, 20, 30}), true, {{10, 20}}},
        {"words, fewer than two", "1.3", Words({0}), false, {}},
        {"words, not Base64", "1.3", "=AAA", false, {}},
        {"no version", "", range5to10, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since the parser appends to what is there.
        TimeRangeList list;
        EXPECT_EQ(ParseRecordTimeRangeText(c.version, c.text, &list), c.ok);
        EXPECT_EQ(Read(list), c.ranges);
    }
}

TEST(RecordTimeRangesTest, ListGrowsByDoublingAndKeepsItsItems) {
    TimeRangeList list;
    // Eight appends fill the first capacity; the ninth doubles it to 16 and must carry the earlier
    // items over.
    for (uint64_t i = 1; i <= 9; ++i) {
        ASSERT_EQ(list.Append(i, i + 1), 0);
        EXPECT_EQ(list.dwCapacity, i <= 8 ? 8u : 16u);
    }
    EXPECT_EQ(list.dwCount, 9u);
    EXPECT_EQ(list.pItems[0].ddwStart, 1u);
    EXPECT_EQ(list.pItems[8].ddwEnd, 10u);
}

}  // namespace
