// Feeds arbitrary bytes as the printer search library's answer; every URL it gives names an
// address that passed the host[:port] test.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/log.h"
#include "webbridge/printer_address_list.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto urls = webbridge::ParsePrinterAddresses(std::string_view(reinterpret_cast<const char*>(data), size),
                                                       L"$LOCALHOST$");
    for (const CMVStringW& url : urls) {
        if (!webbridge::IsPrinterHostAddress(url.str())) std::abort();
    }
    return 0;
}
