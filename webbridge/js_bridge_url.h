// Bridge URLs, the way pages call native code: jsBridge://host/method/id/arg1[/arg2...]. The
// scheme is matched without regard to case, every argument piece is percent-encoded text. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host/mv_string.h"

namespace webbridge {

using JsArgs = std::vector<CMVStringW>;

// True when the text before the first "://" is "jsBridge" in any case.
bool IsJsBridgeUrl(const CMVStringW& url);
// Splits at every "/" (a trailing "/" gives no empty last piece); fewer than six pieces fail and
// leave the outputs untouched. Piece 2 is the host, 3 the method, 4 the callback id, 5 on the
// decoded arguments.
bool ParseJsBridgeUrl(const CMVStringW& url, CMVStringW& host, CMVStringW& method, int32_t& callbackId, JsArgs& args);
// Leading decimal digits with an optional sign, 0 when there are none; saturated to 32 bits.
int32_t WToI(const std::wstring& text);

}  // namespace webbridge
