// The before-navigate hook of page-hosting windows (web control event 66537): ordinary
// navigations go on untouched; a bridge URL is always cancelled, and dispatched only when the frame
// that asked ("strOrigin") is of an allowed origin. A refused call is logged and not answered.
// Host main loop only.
#pragma once

#include <cstdint>

#include "platform/host/mv_data.h"
#include "platform/host/ui/web_control_interface.h"
#include "webbridge/bridge_origins.h"
#include "webbridge/js_bridge_url.h"
#include "webbridge/js_callback_context.h"

namespace webbridge {

struct BridgeCall {
    CMVStringW host, method;
    int32_t callbackId = 0;
    JsArgs args;
};

// Steps 1 to 5 of the hook: true with the call when it is to be dispatched.
bool TakeBridgeCall(IMVData* bag, const BridgeOrigins& origins, const wchar_t* logTag, BridgeCall& call);

template <class Dispatcher>
void OnPageBeforeNavigate(IMVData* bag, IRDWebControl* control, const BridgeOrigins& origins, Dispatcher& dispatcher) {
    BridgeCall call;
    if (!TakeBridgeCall(bag, origins, Dispatcher::kLogTag, call)) return;
    const JsCallbackContext context(call.callbackId, control);
    dispatcher.HandleJsCall(call.method, call.callbackId, call.args, context);
}

}  // namespace webbridge
