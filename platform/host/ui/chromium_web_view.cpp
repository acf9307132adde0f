/*
 * Drives one page in the shared browser and turns its DevTools events into WebViewEvents calls.
 * EnsureTarget creates and attaches a target through replies that come later; until OnAttached has
 * set up the session, Run keeps commands in m_queued. OnEvent tracks frames, main-document
 * requests and script contexts, and uses them to ask about navigations, report loads and tell
 * CallFunction and Evaluate where to run. Replies and sinks check m_self first, so whatever
 * arrives after the view is destroyed does nothing.
 */
#include "platform/host/ui/chromium_web_view.h"

#include <openssl/evp.h>

#include <json/writer.h>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

constexpr char kTag[] = "ChromiumWebView";
// The page functions' arguments together: notifications are JSON texts of a few kilobytes.
constexpr size_t kMaxCallBytes = 8u << 20;

// Finds the function by its dotted name from `window` and calls it with its owner as `this`.
// A fixed text: the name and the arguments arrive as values.
constexpr char kCallByName[] =
    "function(name, ...args) {"
    "  let owner = window, fn = window;"
    "  for (const part of name.split('.')) { owner = fn; fn = fn == null ? undefined : fn[part]; }"
    "  if (typeof fn === 'function') fn.apply(owner, args);"
    "}";

// Separates the addresses that OnEvent decides on when their request is paused from those it
// reports when the navigation is merely requested.
bool Fetched(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

// Addresses the browser never loads (bridge addresses) are seen from inside each document, in a
// world of the host's own the page cannot reach: the page's navigation attempt is cancelled
// before the browser starts it, and the address goes to the host through a binding, whose call
// names the context, so its frame and origin. What the script cannot cancel (a frame's first
// navigation, a new window, a download) still reaches the host as a requested navigation.
constexpr char kBridgeWorld[] = "nexHostBridge";
// kBridgeScript spells this name out in its text, so the two must change together.
constexpr char kBridgeBinding[] = "nexHostNavigate";
// An address such as app:call is cancelled and handed over. Listed schemes, downloads and
// navigations that cannot be cancelled return early and take their normal course.
constexpr char kBridgeScript[] =
    "(() => {"
    "  const loaded = /^(https?|about|data|blob|javascript|file|filesystem):/i;"
    "  navigation.addEventListener('navigate', e => {"
    "    const url = e.destination.url;"
    "    if (loaded.test(url) || !e.cancelable || e.downloadRequest !== null) return;"
    "    e.preventDefault();"
    "    nexHostNavigate(url);"
    "  });"
    "})();";

std::string Utf8(const std::wstring& text) { return Util::Convert::Utf8FromWS(text); }
std::wstring Wide(const Json::Value& text) { return Util::Convert::Utf8ToWS(text.asString()); }

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation puts the text on one line, and emitUTF8 keeps characters beyond ASCII as
    // they are instead of escaping them.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace

std::unique_ptr<WebView> MakeChromiumWebView(WebViewEvents& events) { return std::make_unique<ChromiumWebView>(events); }

ChromiumWebView::~ChromiumWebView() {
    // Reset first, so replies still under way find the token expired and never touch the dying
    // view.
    m_self.reset();
    if (!m_browser) return;
    if (!m_strSession.empty()) m_browser->RemoveSessionSink(m_strSession);
    if (!m_strTarget.empty() && m_browser->Alive()) {
        Json::Value params;
        params["targetId"] = m_strTarget;
        // Sent on the browser's own session and without a reply, as nobody is left to hear it. If
        // this view was the last user, releasing m_browser afterwards stops the whole browser.
        m_browser->Send("", "Target.closeTarget", params, nullptr);
    }
}

// Wraps a callback that captures `this` so that it runs only while the view exists. Replies run on
// the main loop, where the view is also used, so it cannot vanish between the check and the call.
ChromiumBrowser::Reply ChromiumWebView::Guarded(std::function<void(const Json::Value&, const Json::Value*)> fn) {
    std::weak_ptr<ChromiumWebView*> self = m_self;
    return [self, fn = std::move(fn)](const Json::Value& result, const Json::Value* error) {
        if (self.lock()) fn(result, error);
    };
}

// True means a browser is there, not that the page is ready: creating and attaching the target may
// still be under way, and Run queues meanwhile.
bool ChromiumWebView::EnsureTarget() {
    if (m_browser && m_browser->Alive()) return true;
    // A browser that went away takes its target along: start over on a new one.
    if (m_browser && !m_strSession.empty()) m_browser->RemoveSessionSink(m_strSession);
    m_browser = ChromiumBrowser::Acquire();
    // Ids, frames and contexts belonged to the old browser and mean nothing to the new one. The
    // empty session also sends Run back to queueing.
    m_strTarget.clear();
    m_strSession.clear();
    m_frames.clear();
    m_documentRequests.clear();
    m_bridgeContexts.clear();
    m_nContext = 0;
    m_bGoneReported = false;
    if (!m_browser) return false;
    Json::Value params;
    params["url"] = "about:blank";
    m_browser->Send("", "Target.createTarget", params, Guarded([this](const Json::Value& result, const Json::Value* error) {
        if (error) {
            vxsyslog(VXLOG_ERROR, kTag, __LINE__, "no browser target: %s", (*error)["message"].asString().c_str());
            return;
        }
        // Also serves as the id of the page's main frame: OnEvent compares frame ids with it to
        // tell the page itself from its inner frames.
        m_strTarget = result["targetId"].asString();
        Json::Value attach;
        attach["targetId"] = m_strTarget;
        // Flattened sessions share the one pipe and mark each message with a sessionId, which is
        // how the browser object finds the sink.
        attach["flatten"] = true;
        m_browser->Send("", "Target.attachToTarget", attach, Guarded([this](const Json::Value& attached, const Json::Value* failed) {
            if (failed) {
                vxsyslog(VXLOG_ERROR, kTag, __LINE__, "target not attached: %s", (*failed)["message"].asString().c_str());
                return;
            }
            OnAttached(attached["sessionId"].asString());
        }));
    }));
    return true;
}

void ChromiumWebView::OnAttached(const std::string& sessionId) {
    std::weak_ptr<ChromiumWebView*> self = m_self;
    // Installed before any domain is enabled, so the first events that enabling produces are not
    // lost.
    m_browser->SetSessionSink(sessionId, {[self](const std::string& method, const Json::Value& params) {
                                              if (auto view = self.lock()) (*view)->OnEvent(method, params);
                                          },
                                          [self] {
                                              if (auto view = self.lock()) (*view)->OnGone();
                                          }});
    Json::Value pattern;
    // Only document loads pause, before they are sent; images, scripts and the like go through
    // unasked.
    pattern["resourceType"] = "Document";
    pattern["requestStage"] = "Request";
    Json::Value fetch;
    fetch["patterns"].append(pattern);
    Json::Value binding;
    binding["name"] = kBridgeBinding;
    // Exposes the binding in the host's own world only, so scripts of the page do not see it.
    binding["executionContextName"] = kBridgeWorld;
    Json::Value script;
    script["source"] = kBridgeScript;
    script["worldName"] = kBridgeWorld;
    const std::pair<const char*, Json::Value> domains[] = {
        {"Page.enable", Json::Value()}, {"Runtime.enable", Json::Value()}, {"Network.enable", Json::Value()},
        {"Fetch.enable", fetch},        {"Runtime.addBinding", binding},   {"Page.addScriptToEvaluateOnNewDocument", script}};
    // The page's own commands wait until every domain answered it is on: a navigation sent
    // earlier may commit in a renderer that never heard of them.
    auto left = std::make_shared<size_t>(std::size(domains));
    for (const auto& [domain, params] : domains) {
        m_browser->Send(sessionId, domain, params, Guarded([this, left, sessionId](const Json::Value&, const Json::Value*) {
            // Six commands are sent, so the count runs from 6 to 0 and the sixth answer goes on.
            // An error counts as an answer as well; otherwise one refused domain would hold the
            // queue forever.
            if (--*left) return;
            m_strSession = sessionId;
            std::vector<std::tuple<std::string, Json::Value, Reply>> queued;
            // Setting the session and emptying the queue happen in one call on the main loop, so
            // the waiting commands go out in their old order ahead of any new one.
            queued.swap(m_queued);
            for (auto& [method, params, reply] : queued) m_browser->Send(sessionId, method, params, std::move(reply));
        }));
    }
}

void ChromiumWebView::Run(const std::string& method, const Json::Value& params, Reply reply) {
    if (m_strSession.empty()) {
        m_queued.emplace_back(method, params, std::move(reply));
        return;
    }
    m_browser->Send(m_strSession, method, params, std::move(reply));
}

void ChromiumWebView::Navigate(const std::wstring& url) {
    AssertUiThread("ChromiumWebView::Navigate");
    // Without a browser the failure is reported from inside this call, before Navigate returns.
    if (!EnsureTarget()) {
        m_events.LoadFailed(url);
        return;
    }
    m_bShowingError = false;
    Json::Value params;
    params["url"] = Utf8(url);
    Run("Page.navigate", params);
}

void ChromiumWebView::CallFunction(const std::wstring& name, const std::vector<std::wstring>& args) {
    AssertUiThread("ChromiumWebView::CallFunction");
    // m_nContext is 0 between documents, so a call made then is logged and dropped, not queued for
    // the next page.
    if (!m_browser || !m_browser->Alive() || !m_nContext) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "page function %s not called: no page", Utf8(name).c_str());
        return;
    }
    Json::Value params;
    // For the name "a.b" the loop ends with owner at window.a and fn at window.a.b. A missing part
    // gives undefined, and nothing is called.
    params["functionDeclaration"] = kCallByName;
    params["executionContextId"] = m_nContext;
    params["returnByValue"] = true;
    Json::Value& values = params["arguments"];
    // One object is reused for all arguments; append copies it, so each entry keeps its own text.
    Json::Value value;
    value["value"] = Utf8(name);
    values.append(value);
    size_t bytes = 0;
    for (const std::wstring& arg : args) {
        value["value"] = Utf8(arg);
        bytes += value["value"].asString().size();
        values.append(value);
    }
    // Counts UTF-8 bytes of the arguments without the name; exactly 8388608 still passes.
    if (bytes > kMaxCallBytes) {
        vxsyslog(VXLOG_WARNING, kTag, __LINE__, "page function %s not called: %zu bytes of arguments", Utf8(name).c_str(), bytes);
        return;
    }
    Run("Runtime.callFunctionOn", params);
}

void ChromiumWebView::ShowErrorPage(const std::string& html) {
    AssertUiThread("ChromiumWebView::ShowErrorPage");
    if (!m_browser || !m_browser->Alive()) return;
    // Keeps the load event of the error page from being reported as a completed navigation.
    m_bShowingError = true;
    // Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating zero: 10 bytes need 4 * 4 + 1 = 17. The returned length, 16, leaves the zero
    // out.
    std::string encoded(4 * ((html.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(html.data()), static_cast<int>(html.size()));
    encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
    Json::Value params;
    params["url"] = "data:text/html;charset=utf-8;base64," + encoded;
    Run("Page.navigate", params);
}

// Blocks the main loop for two commands in turn, each with its own time limit. No page event is
// handled in between.
bool ChromiumWebView::Capture(int32_t cx, int32_t cy, std::vector<uint8_t>& png) {
    AssertUiThread("ChromiumWebView::Capture");
    if (!m_browser || !m_browser->Alive() || m_strSession.empty() || cx <= 0 || cy <= 0) return false;
    Json::Value metrics;
    metrics["width"] = cx;
    metrics["height"] = cy;
    // At factor 1 a page pixel is an image pixel, so the picture comes out cx by cy.
    metrics["deviceScaleFactor"] = 1;
    metrics["mobile"] = false;
    Json::Value ignored;
    if (!m_browser->SendAndWait(m_strSession, "Emulation.setDeviceMetricsOverride", metrics, ignored)) return false;
    Json::Value shot;
    shot["format"] = "png";
    Json::Value result;
    if (!m_browser->SendAndWait(m_strSession, "Page.captureScreenshot", shot, result)) return false;
    const std::string data = result["data"].asString();
    // Every 4 characters decode to 3 bytes. With 8 characters ending in one "=", the buffer has 9
    // bytes, the decoder reports 6, and the loop below takes one off to leave 5.
    png.assign(3 * (data.size() / 4) + 3, 0);
    const int n = EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (n < 0) return false;
    // The decoder counts the padding as bytes.
    size_t size = static_cast<size_t>(n);
    for (size_t i = data.size(); i > 0 && data[i - 1] == '=' && size > 0; --i) --size;
    png.resize(size);
    return !png.empty();
}

bool ChromiumWebView::Evaluate(const std::string& expression, std::string& json) {
    AssertUiThread("ChromiumWebView::Evaluate");
    if (!m_browser || !m_browser->Alive() || m_strSession.empty() || !m_nContext) return false;
    Json::Value params;
    params["expression"] = expression;
    params["contextId"] = m_nContext;
    params["returnByValue"] = true;
    Json::Value result;
    // A script that throws still gets a successful answer, marked by exceptionDetails; it counts
    // as a failure here.
    if (!m_browser->SendAndWait(m_strSession, "Runtime.evaluate", params, result) || result.isMember("exceptionDetails")) return false;
    // An expression without a value, such as undefined, comes out as the text null.
    json = JsonText(result["result"]["value"]);
    return true;
}

std::wstring ChromiumWebView::OriginOfFrame(const std::string& frameId) const {
    // A frame without a document of its own (a new frame, about:blank) counts with its parent's.
    for (std::string id = frameId; !id.empty();) {
        auto it = m_frames.find(id);
        if (it == m_frames.end()) break;
        if (!it->second.origin.empty()) return it->second.origin;
        // Climbs until some ancestor has an origin. A main frame has no parent, so the walk ends
        // there at the latest, and the result is empty if none was found.
        id = it->second.parent;
    }
    return L"";
}

void ChromiumWebView::OnEvent(const std::string& method, const Json::Value& params) {
    // Asked first because writing the parameters out as text is costly and events are frequent.
    if (vx::LogEnabled(VXLOG_DETAIL)) vxsyslog(VXLOG_DETAIL, kTag, __LINE__, "%s %s", method.c_str(), JsonText(params).substr(0, 300).c_str());
    if (method == "Page.frameAttached") {
        m_frames[params["frameId"].asString()].parent = params["parentFrameId"].asString();
    } else if (method == "Page.frameDetached") {
        m_frames.erase(params["frameId"].asString());
    } else if (method == "Page.frameNavigated") {
        const Json::Value& frame = params["frame"];
        Frame& record = m_frames[frame["id"].asString()];
        record.parent = frame["parentId"].asString();
        const std::string origin = frame["securityOrigin"].asString();
        // An origin without "://", such as "null", is stored as empty, which makes OriginOfFrame
        // fall back to the parent's.
        record.origin = origin.find("://") != std::string::npos ? Wide(frame["securityOrigin"]) : L"";
        if (frame["id"].asString() == m_strTarget) m_strDocumentUrl = Wide(frame["url"]);
    } else if (method == "Page.frameRequestedNavigation") {
        const std::string url = params["url"].asString();
        // Loads the browser fetches are asked about when they are requested; this is for the rest
        // (bridge addresses), which the browser never loads, so nothing has to be cancelled here.
        if (!Fetched(url)) m_events.BeforeNavigate(Wide(params["url"]), OriginOfFrame(params["frameId"].asString()));
    } else if (method == "Fetch.requestPaused") {
        const std::string frameId = params["frameId"].asString();
        Json::Value answer;
        answer["requestId"] = params["requestId"];
        // The browser holds the request until it is answered, so both outcomes below must send a
        // command or the load would hang.
        const bool cancel = m_events.BeforeNavigate(Wide(params["request"]["url"]), OriginOfFrame(frameId));
        if (cancel) {
            // Comes back as a net::ERR_ABORTED loading failure, which the branch for failed loads
            // ignores, so a cancelled navigation is not reported as an error.
            answer["errorReason"] = "Aborted";
            Run("Fetch.failRequest", answer);
        } else {
            if (frameId == m_strTarget) m_bShowingError = false;
            Run("Fetch.continueRequest", answer);
        }
    } else if (method == "Network.requestWillBeSent") {
        if (params["type"].asString() == "Document" && params["frameId"].asString() == m_strTarget) {
            // A redirect keeps its request id, so the entry is overwritten and a later failure
            // names the latest address.
            m_documentRequests[params["requestId"].asString()] = Wide(params["request"]["url"]);
        }
    } else if (method == "Network.responseReceived") {
        // Only the main document's status counts; responses for images, scripts or inner frames
        // are not in the map.
        if (m_documentRequests.count(params["requestId"].asString())) m_nStatus = params["response"]["status"].asInt();
    } else if (method == "Network.loadingFinished") {
        m_documentRequests.erase(params["requestId"].asString());
    } else if (method == "Network.loadingFailed") {
        auto it = m_documentRequests.find(params["requestId"].asString());
        if (it == m_documentRequests.end()) return;
        // Copied before the erase, which destroys the string it came from.
        const std::wstring url = it->second;
        m_documentRequests.erase(it);
        // An aborted load is one that was cancelled or replaced, no failure of the page.
        if (params["errorText"].asString() == "net::ERR_ABORTED") return;
        // Set before the callback: LoadFailed may call Navigate, which clears the flag for the new
        // page, and setting it afterwards would suppress that page's completion.
        m_bShowingError = true;
        m_events.LoadFailed(url);
    } else if (method == "Page.loadEventFired") {
        if (!m_bShowingError) m_events.NavigateComplete(m_strDocumentUrl, m_nStatus);
    } else if (method == "Runtime.bindingCalled") {
        // Only the host's own world holds the binding; a call from any other context has no frame.
        if (params["name"].asString() != kBridgeBinding) return;
        auto it = m_bridgeContexts.find(params["executionContextId"].asInt());
        // The result is not needed, because the script has already cancelled the navigation. An
        // unknown context gives an empty origin.
        m_events.BeforeNavigate(Wide(params["payload"]), it == m_bridgeContexts.end() ? L"" : OriginOfFrame(it->second));
    } else if (method == "Runtime.executionContextCreated") {
        const Json::Value& context = params["context"];
        const Json::Value& aux = context["auxData"];
        // Takes the page's own world in the main frame only, so calls never land in an inner frame
        // or in the bridge world.
        if (aux["isDefault"].asBool() && aux["frameId"].asString() == m_strTarget) m_nContext = context["id"].asInt();
        if (aux["type"].asString() == "isolated" && context["name"].asString() == kBridgeWorld) {
            m_bridgeContexts[context["id"].asInt()] = aux["frameId"].asString();
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        // Compared first, so the end of an inner frame's context leaves the page callable.
        if (params["executionContextId"].asInt() == m_nContext) m_nContext = 0;
        m_bridgeContexts.erase(params["executionContextId"].asInt());
    } else if (method == "Runtime.executionContextsCleared") {
        m_nContext = 0;
        m_bridgeContexts.clear();
    }
}

void ChromiumWebView::OnGone() {
    if (m_bGoneReported) return;
    // Set before the callback, since LoadFailed may navigate again and EnsureTarget then resets
    // the flag for the new browser.
    m_bGoneReported = true;
    m_nContext = 0;
    m_events.LoadFailed(m_strDocumentUrl);
}

}  // namespace ui
