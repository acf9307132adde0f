// Feeds arbitrary bytes to the buffer-message announcement reader, as a peer's CC 0x24 body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/messaging/buffer_msg.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BuffMsgAnnouncement announcement;
    DecodeBuffMsgAnnouncement(std::string(reinterpret_cast<const char*>(data), size), announcement);
    return 0;
}
