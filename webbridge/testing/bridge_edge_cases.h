// The bridge's edge cases as one table, run through any web control: a driver issues each URL from
// the page (of origin `pageOrigin`) and reports what came of it; the runner checks it. Used with
// the fake control and with the page in real headless Chromium.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/ui/testing/fake_web_control.h"
#include "webbridge/js_bridge_url.h"

namespace webbridge::testing {

struct IssueOutcome {
    bool seen = false;       // the hook saw the URL
    bool cancelled = false;  // bCancel after the hook
    std::vector<ui::testing::PageCall> pageCalls;  // what reached the page meanwhile
    std::vector<JsArgs> dispatched;                // the dispatcher's recorded calls meanwhile
};

using IssueFromPage = std::function<IssueOutcome(const std::wstring& url)>;

// UTF-8 percent-encoding of everything but unreserved characters, as a page's encodeURIComponent.
std::wstring PercentEncode(const std::wstring& text);
// Runs every case; `pageOrigin` is where the page is, for the case that navigates away.
void RunBridgeEdgeCases(const std::wstring& pageOrigin, const IssueFromPage& issue);

}  // namespace webbridge::testing
