/*
 * Reads a device's recording ranges from text into a growable list. The version picks the protobuf
 * or the word parser, and both pass their pairs through one filter, so the same validity rule
 * holds for either format.
 */
#include "core/devices/record_time_ranges.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "core/messaging/message_field_store.h"
#include "core/storage/base64.h"

namespace {

constexpr double kLastProtobufVersion = 1.2;

void AppendValid(TimeRangeList* out, uint64_t start, uint64_t end) {
    if (start > 0 && end > 0 && end > start) out->Append(start, end);
}

bool ParseProtobuf(const std::string& text, TimeRangeList* out) {
    MessageFieldStore store;
    if (!store.ParseFromArray(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()))) {
        return false;
    }
    const uint32_t count = store.GetMessageCount(1);
    for (uint32_t i = 0; i < count; ++i) {
        const MessageFieldStore* range = store.GetMessageAt(1, i);
        if (range) AppendValid(out, range->GetUInt32(2), range->GetUInt32(3));
    }
    return true;
}

uint32_t ReadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// `size` goes in as the block's capacity and comes back as the decoded length. The extra byte
// keeps the block non-empty for an empty text.
bool ParseWords(const std::string& text, TimeRangeList* out) {
    std::vector<uint8_t> block(text.size() + 1);
    auto size = static_cast<uint32_t>(block.size());
    if (Base64Decode(text.data(), static_cast<uint32_t>(text.size()), block.data(), &size) != 0) return false;
    // Too short for the skipped word and the count: no error here, but no ranges either.
    if (size < 8) return true;
    const uint32_t count = ReadWord(block.data() + 4);
    size_t pos = 8;
    // The count is bounded by the data. With 24 bytes and a count of 5, pairs are read at 8 and
    // 16, then nothing is left.
    for (uint32_t i = 0; i < count && size - pos >= 8; ++i, pos += 8) {
        AppendValid(out, ReadWord(block.data() + pos), ReadWord(block.data() + pos + 4));
    }
    return true;
}

}  // namespace

TimeRangeList::~TimeRangeList() { delete[] pItems; }

int TimeRangeList::Append(uint64_t start, uint64_t end) {
    if (dwCount + 1 > dwCapacity) {
        // Worked out in 64 bits, so that doubling cannot wrap before the limit check.
        uint64_t capacity = dwCapacity == 0 ? 8 : uint64_t{dwCapacity} * 2;
        if (capacity < uint64_t{dwCount} + 1) capacity = uint64_t{dwCount} + 1;
        if (capacity > UINT32_MAX) return -1;
        auto* items = new (std::nothrow) tag_st_time_range[capacity];
        if (!items) return -1;
        // The old items are released only after the copy, so a failed allocation changes nothing.
        for (uint32_t i = 0; i < dwCount; ++i) items[i] = pItems[i];
        delete[] pItems;
        pItems = items;
        dwCapacity = static_cast<uint32_t>(capacity);
    }
    pItems[dwCount++] = {start, end};
    return 0;
}

bool ParseRecordTimeRangeText(const std::string& version, const std::string& text, TimeRangeList* out) {
    if (!out || version.empty()) return false;
    // A version that does not start with a number reads as 0 and so takes the protobuf path.
    const bool parsed =
        std::atof(version.c_str()) <= kLastProtobufVersion ? ParseProtobuf(text, out) : ParseWords(text, out);
    return parsed && out->dwCount > 0;
}
