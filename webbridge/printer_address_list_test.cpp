/*
 * Checks the answer parser and the address test with tables of literal inputs. The parser's table
 * compares whole URL lists, so order, duplicates and an early end all count.
 */
#include "webbridge/printer_address_list.h"

#include <gtest/gtest.h>

namespace webbridge {
namespace {

// The placeholder stands between scheme and path, so an accepted address fills just the
// host[:port] part.
constexpr const wchar_t* kTemplate = L"http://$LOCALHOST$/DevMgmt/ProductConfigDyn.xml";

std::vector<std::wstring> Urls(const char* answer) {
    std::vector<std::wstring> out;
    for (const CMVStringW& url : ParsePrinterAddresses(answer, kTemplate)) out.push_back(url.str());
    return out;
}
std::wstring Url(const wchar_t* host) { return L"http://" + std::wstring(host) + L"/DevMgmt/ProductConfigDyn.xml"; }

TEST(PrinterAddressListTest, EachAddressBeforeASemicolonGivesOneUrl) {
    struct Case {
        const char* answer;
        std::vector<std::wstring> urls;
    };
    const Case cases[] = {
        {"10.0.0.5;10.0.0.6;", {Url(L"10.0.0.5"), Url(L"10.0.0.6")}},
        {"10.0.0.5;10.0.0.6", {Url(L"10.0.0.5")}},  // text after the last ";" is not an address
        {";10.0.0.5;", {}},                          // an empty entry ends the list
        {"10.0.0.5;;10.0.0.6;", {Url(L"10.0.0.5")}},
        {"10.0.0.5;10.0.0.5;", {Url(L"10.0.0.5")}},
        {"", {}},
        {"printer-2.lan:8080;[::1]:631;", {Url(L"printer-2.lan:8080"), Url(L"[::1]:631")}},
        // Whatever would point the download elsewhere is skipped, and the list goes on.
        {"evil.com/x?;a@b;10.0.0.7;", {Url(L"10.0.0.7")}},
    };
    for (const Case& c : cases) EXPECT_EQ(Urls(c.answer), c.urls) << c.answer;
}

TEST(PrinterAddressListTest, OnlyHostAndPortAreAnAddress) {
    struct Case {
        const wchar_t* address;
        bool taken;
    };
    // The port rows sit on both sides of the range: 65535 passes, 0 and 65536 fail. "[::1" lacks
    // its closing bracket, and "[::1]x" has text after it that is no port.
    const Case cases[] = {
        {L"192.168.1.20", true},  {L"printer.local", true}, {L"127.0.0.1:65535", true}, {L"[fe80::1]", true},
        {L"127.0.0.1:0", false},  {L"127.0.0.1:65536", false}, {L"127.0.0.1:", false},  {L"a/b", false},
        {L"user@host", false},    {L"host?x", false},       {L"host#x", false},        {L"[::1", false},
        {L"[::1]x", false},       {L"[]", false},           {L"-host", false},         {L"ho st", false},
        {L"", false},             {L"h:1:2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPrinterHostAddress(c.address), c.taken) << c.address;
}

}  // namespace
}  // namespace webbridge
