// The time ranges a device reports for its stored recordings, and the growable list they are read
// into. Devices of version 1.2 and below send a protobuf message ({1: {2: start, 3: end}}*), later
// ones Base64 of big-endian words (skipped word, count N, then N start/end pairs). Pure; a list is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct tag_st_time_range {
    uint64_t ddwStart = 0;
    uint64_t ddwEnd = 0;
};

// Capacity doubles (8 at first) when an append needs room; a failed growth leaves the list as it
// was. The list owns its items.
struct TimeRangeList {
    TimeRangeList() = default;
    ~TimeRangeList();
    TimeRangeList(const TimeRangeList&) = delete;
    TimeRangeList& operator=(const TimeRangeList&) = delete;

    // 0, or -1 when the list cannot grow.
    int Append(uint64_t start, uint64_t end);

    uint32_t dwCapacity = 0;
    uint32_t dwCount = 0;
    tag_st_time_range* pItems = nullptr;
};

// Appends the ranges of `text` whose start and end are above 0 with end after start; true when the
// list then holds at least one range. False for a text that does not parse or decode.
bool ParseRecordTimeRangeText(const std::string& version, const std::string& text, TimeRangeList* out);
