// Reads arbitrary bytes as the voice-message status file; what parses writes back and reads again
// to the same table.
#include <cstdlib>

#include "devicewnd/voice_status_store.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = [] {
        vx::SetLogLevel(0);
        return true;
    }();
    (void)silenced;
    devicewnd::VoiceStatusTable table;
    if (!devicewnd::ParseVoiceStatusFile(data, size, table)) return 0;
    const std::vector<uint8_t> bytes = devicewnd::SerializeVoiceStatusTable(table);
    devicewnd::VoiceStatusTable again;
    if (!devicewnd::ParseVoiceStatusFile(bytes.data(), bytes.size(), again) || again != table) std::abort();
    return 0;
}
