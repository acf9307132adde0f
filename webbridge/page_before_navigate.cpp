/*
 * Turns a navigation event into a bridge call when its URL is a bridge URL and its origin is
 * allowed; for other URLs the event stays as it was.
 */
#include "webbridge/page_before_navigate.h"

#include "plugin/plugin_log.h"

namespace webbridge {

bool TakeBridgeCall(IMVData* bag, const BridgeOrigins& origins, const wchar_t* logTag, BridgeCall& call) {
    if (!bag) return false;
    CMVBSTR url;
    if (FAILED(bag->GetStr("URL", &url))) return false;
    bool cancel = false;
    if (FAILED(bag->GetBool("bCancel", &cancel))) return false;
    const CMVStringW text(url.str());
    if (!IsJsBridgeUrl(text)) return false;
    // Set before the origin check, so a refused bridge URL isn't navigated to either.
    bag->SetBool("bCancel", true);
    CMVBSTR origin;
    bag->GetStr("strOrigin", &origin);
    if (!origins.Allows(origin.str())) {
        NEX_LOG(2, logTag, L"bridge call from %ls refused", origin.str().empty() ? L"(no origin)" : origin.str().c_str());
        return false;
    }
    return ParseJsBridgeUrl(text, call.host, call.method, call.callbackId, call.args);
}

}  // namespace webbridge
