// Reads arbitrary bytes as a storage device's data point text: an answer to a start or cancel
// request, or a task report, alone or in `tasks`.
#include "platform/base/log.h"
#include "webbridge/nas_device_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    webbridge::ParseDeviceMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
