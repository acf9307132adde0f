/*
 * Checks the bridge URL functions with tables of literal inputs: the scheme test, the split with
 * its decoding, and the number reader. Each failure message or trace names the input, so a broken
 * row can be found without a debugger.
 */
#include "webbridge/js_bridge_url.h"

#include <gtest/gtest.h>

#include <climits>

namespace webbridge {
namespace {

TEST(JsBridgeUrlTest, OnlyTheTextBeforeTheFirstSchemeSeparatorCounts) {
    struct Case {
        const wchar_t* url;
        bool bridge;
    } cases[] = {
        {L"jsBridge://h/m/1/a", true},
        {L"JSBRIDGE://h/m/1/a", true},
        {L"jsbridge://", true},
        {L"http://x/?u=jsBridge://h/m/1/a", false},
        {L"xjsBridge://h/m/1/a", false},
        {L"jsBridge:/h/m/1/a", false},
        {L"jsBridge", false},
        {L"", false},
        {L"js\u0130ridge://h", false},  // no folding beyond ASCII
    };
    for (const Case& c : cases) EXPECT_EQ(IsJsBridgeUrl(c.url), c.bridge) << ::testing::PrintToString(std::wstring(c.url));
}

// "/5//" gives six pieces, the last an empty argument, while "/5/" gives only five and fails. A
// plus sign and a lone percent sign come through unchanged, and an id without leading digits reads
// as 0.
TEST(JsBridgeUrlTest, SplitsIntoHostMethodIdAndDecodedArguments) {
    struct Case {
        const wchar_t* url;
        bool ok;
        const wchar_t* host;
        const wchar_t* method;
        int32_t id;
        JsArgs args;
    } cases[] = {
        {L"jsBridge://x/m/7/a", true, L"x", L"m", 7, {L"a"}},
        {L"jsBridge://h/showToast/5//", true, L"h", L"showToast", 5, {L""}},
        {L"jsBridge://h/m/1/a//b/", true, L"h", L"m", 1, {L"a", L"", L"b"}},
        {L"jsBridge://h/m/1/%7B%22a%22%3A%22%C3%BC%2F%22%7D", true, L"h", L"m", 1, {L"{\"a\":\"\u00FC/\"}"}},
        {L"jsBridge://h/m/1/a+b%", true, L"h", L"m", 1, {L"a+b%"}},
        {L"jsBridge://h/m/-4/a", true, L"h", L"m", -4, {L"a"}},
        {L"jsBridge://h/m/abc/a", true, L"h", L"m", 0, {L"a"}},
        {L"jsBridge://h/m/12ab/a", true, L"h", L"m", 12, {L"a"}},
        {L"jsBridge://h/m/5", false},
        {L"jsBridge://h/m/5/", false},
        {L"jsBridge://h", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.url)));
        // Marker values no row expects, so a failed parse that wrote to an output would show.
        CMVStringW host = L"old", method = L"old";
        int32_t id = 99;
        JsArgs args = {L"old"};
        ASSERT_EQ(ParseJsBridgeUrl(c.url, host, method, id, args), c.ok);
        if (!c.ok) {
            // A failure leaves the outputs as they were.
            EXPECT_EQ(host.str(), L"old");
            EXPECT_EQ(id, 99);
            EXPECT_EQ(args, JsArgs{L"old"});
            continue;
        }
        EXPECT_EQ(host.str(), c.host);
        EXPECT_EQ(method.str(), c.method);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(args, c.args);
    }
}

// The rows sit on both sides of each limit, and the longest has more digits than 64 bits can hold,
// which a reader that clamped only at the end would get wrong.
TEST(JsBridgeUrlTest, CallbackIdsSaturateOutside32Bits) {
    struct Case {
        const wchar_t* text;
        int32_t value;
    } cases[] = {
        {L"2147483647", INT_MAX},   {L"2147483648", INT_MAX},  {L"99999999999", INT_MAX},
        {L"-2147483648", INT_MIN},  {L"-2147483649", INT_MIN}, {L"-99999999999999999999999", INT_MIN},
        {L"+7", 7},                 {L"-", 0},                 {L"", 0},
        {L"00012", 12},
    };
    for (const Case& c : cases) EXPECT_EQ(WToI(c.text), c.value) << ::testing::PrintToString(std::wstring(c.text));
}

}  // namespace
}  // namespace webbridge
