/*
 * Runs a table of URLs through whatever driver the caller passes and compares the outcome with the
 * expected one. For each case the driver issues the URL from a page and reports whether the
 * navigation was cancelled, what the page was called with and what was dispatched. The
 * expectations rest on the test dispatcher's methods, so "showToast" is answered without a
 * recorded call while "echo" records its arguments.
 */
#include "webbridge/testing/bridge_edge_cases.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

namespace webbridge::testing {
namespace {

constexpr wchar_t kOk[] = L"{'r':0}";
constexpr wchar_t kNoSuchMethod[] = L"{'r':1,'result':'no such method'}";
// Non-ASCII in two, three and four UTF-8 bytes, and the characters JSON and URLs treat specially.
constexpr wchar_t kJson[] = L"{\"name\":\"Gr\u00FC\u00DFe \u6771\u4EAC \U0001F600\",\"q\":\"a/b%c+d&e\"}";

struct EdgeCase {
    const char* what;
    std::wstring url;
    bool cancelled;
    std::optional<ui::testing::PageCall> reply;  // the one page call, or none at all
    std::vector<JsArgs> dispatched;
    const char* log;  // a line the call writes, or null
};

ui::testing::PageCall Reply(const wchar_t* id, const wchar_t* literal) { return {L"onFunctionCallback", {id, literal}}; }

}  // namespace

std::wstring PercentEncode(const std::wstring& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    // Works on UTF-8 bytes, so one character can give several escapes: U+00FC is C3 BC and becomes
    // "%C3%BC". The unsigned type keeps bytes from 80 up in the range std::isalnum accepts.
    for (unsigned char c : Util::Convert::Utf8FromWS(text)) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return out;
}

void RunBridgeEdgeCases(const std::wstring& pageOrigin, const IssueFromPage& issue) {
    // A bridge URL is cancelled even when it is too short to be a call, and then the page gets no
    // answer. Callback ids are read as 32-bit numbers: "abc" gives 0 and 99999999999 ends at
    // 2147483647.
    const EdgeCase cases[] = {
        {"scheme and method in any case", L"JSBRIDGE://h/SHOWTOAST/3/x", true, Reply(L"3", kOk), {}, "jsinvoke: function : SHOWTOAST"},
        {"five pieces", L"jsBridge://h/showToast/5", true, std::nullopt, {}, nullptr},
        {"five pieces and a trailing slash", L"jsBridge://h/showToast/5/", true, std::nullopt, {}, nullptr},
        {"one empty argument", L"jsBridge://h/echo/5//", true, Reply(L"5", kOk), {{L""}}, nullptr},
        {"callback id without digits", L"jsBridge://h/showToast/abc/x", true, Reply(L"0", kOk), {}, nullptr},
        {"negative callback id", L"jsBridge://h/showToast/-4/x", true, Reply(L"-4", kOk), {}, nullptr},
        {"callback id past 32 bits", L"jsBridge://h/showToast/99999999999/x", true, Reply(L"2147483647", kOk), {}, nullptr},
        {"unknown method", L"jsBridge://h/noSuchThing/9/x", true, Reply(L"9", kNoSuchMethod), {}, "function can't recognize"},
        {"jsBridge:// further on", pageOrigin + L"/plain?next=jsBridge://h/showToast/1/x", false, std::nullopt, {}, nullptr},
        {"percent-encoded JSON", L"jsBridge://h/echo/12/" + PercentEncode(kJson), true, Reply(L"12", kOk), {{kJson}}, nullptr},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        vx::LogCapture log;
        const IssueOutcome got = issue(c.url);
        // An unseen URL leaves the other fields at their defaults, so the run stops here and later
        // cases are not tried.
        ASSERT_TRUE(got.seen);
        EXPECT_EQ(got.cancelled, c.cancelled);
        if (c.reply) {
            EXPECT_EQ(got.pageCalls, std::vector{*c.reply});
        } else {
            EXPECT_TRUE(got.pageCalls.empty());
        }
        EXPECT_EQ(got.dispatched, c.dispatched);
        if (c.log) EXPECT_TRUE(log.Contains(c.log));
    }
}

}  // namespace webbridge::testing
