// Feeds arbitrary bytes as the bind-status reply body (and as a request body read back).
#include <cstdint>
#include <string>

#include "platform/base/log.h"
#include "webbridge/printer_bind_status.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto length = static_cast<uint32_t>(size);
    if (const auto reply = webbridge::DecodeBindStatusReply(data, length)) webbridge::ParseDecimalDin(reply->strDin);
    webbridge::DecodeBindStatusQuery(data, length);
    return 0;
}
