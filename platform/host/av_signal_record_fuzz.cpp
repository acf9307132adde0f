// Feeds arbitrary bytes to the AV signalling record's decoder; a record it takes must encode back to
// the same bytes.
#include <cstdlib>
#include <cstring>

#include "platform/host/av_signal_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = host::AVSignalRecord::Decode(data, size);
    if (!record) return 0;
    const std::string again = record->Encode();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
    return 0;
}
