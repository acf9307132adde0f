// Feeds arbitrary UTF-8 text (as a page's URL) to the bridge URL test and split, which decode every
// argument piece. A parse must give at least the pieces it claims, and decoding never grows a text.
#include <cstdlib>
#include <string>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/url_decode.h"
#include "webbridge/js_bridge_url.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vx::SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring url = Util::Convert::Utf8ToWS(std::string(reinterpret_cast<const char*>(data), size));
    webbridge::IsJsBridgeUrl(url);
    CMVStringW host, method;
    int32_t id = 0;
    webbridge::JsArgs args;
    if (webbridge::ParseJsBridgeUrl(url, host, method, id, args)) {
        if (args.empty()) std::abort();
        for (const CMVStringW& arg : args) {
            if (arg.GetLength() > url.size()) std::abort();
        }
    }
    for (bool utf8 : {true, false}) {
        if (Util::Encode::DecodeUrl(url, utf8).size() > url.size()) std::abort();
    }
    return 0;
}
