/*
 * Feeds arbitrary bytes to the probe, answer and target-list readers to expose crashes or memory
 * errors; the results are ignored.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/ostrel/probe_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ostrel::ReadProbeAnswer(text, "0123456789abcdef");
    ostrel::ReadProbe(text);
    ostrel::ReadTargets(text);
    return 0;
}
