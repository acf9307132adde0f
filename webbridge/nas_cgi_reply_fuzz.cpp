// Reads arbitrary bytes as the reply of the get-data-point CGI, and each value it carries as a
// device message, as the storage manager does.
#include "platform/base/log.h"
#include "webbridge/nas_device_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lists = webbridge::ParseGetDataPointReply(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!lists) return 0;
    for (const auto& values : *lists) {
        for (const std::string& value : values) webbridge::ParseDeviceMessage(value);
    }
    return 0;
}
