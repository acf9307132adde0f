// Feeds arbitrary bytes as the printer type configuration script.
#include <cstdint>
#include <string_view>

#include "platform/base/log.h"
#include "webbridge/printer_type_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    webbridge::ParseTypeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
