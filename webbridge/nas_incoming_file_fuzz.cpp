// Reads arbitrary bytes as the extra data (`bufWithFile`) of a file a storage device sends.
#include "platform/base/log.h"
#include "webbridge/nas_device_messages.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    webbridge::ParseIncomingFileKeys(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
