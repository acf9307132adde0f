// Feeds arbitrary bytes, split at a point the input chooses, to the DevTools pipe reader under a
// small cap: it must never hold more than the cap or hand out anything but JSON objects.
#include <cstdlib>

#include "platform/base/log.h"
#include "platform/host/ui/devtools_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t split = data[0] % size;
    ui::DevToolsReader reader(4096);
    std::vector<Json::Value> out;
    if (reader.Feed(data + 1, split, out)) reader.Feed(data + 1 + split, size - 1 - split, out);
    for (const Json::Value& message : out) {
        if (!message.isObject()) std::abort();
    }
    return 0;
}
