// Feeds arbitrary text to the recorded-time-range parser in both record formats: the first byte
// chooses the version, the rest is the device's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/devices/record_time_ranges.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    TimeRangeList list;
    ParseRecordTimeRangeText((data[0] & 1) ? "1.3" : "1.2", text, &list);
    for (uint32_t i = 0; i < list.dwCount; ++i) {
        if (list.pItems[i].ddwStart == 0 || list.pItems[i].ddwEnd <= list.pItems[i].ddwStart)
            __builtin_trap();
    }
    return 0;
}
