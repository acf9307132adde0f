// The printer search library's answer ("addr;addr;", UTF-8) turned into the printers' configuration
// URLs: each address before a ";" fills the URL template's $LOCALHOST$, equal URLs once, text after
// the last ";" ignored, an empty entry ends the list. An address comes from the network, so only
// host[:port] (a host name or IPv4 literal, or a bracketed IPv6 literal) is taken: a "/", "@" or
// "?" in it would point the download elsewhere; anything else is skipped with a log line.
// Plain functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/mv_string.h"

namespace webbridge {

// Whether `address` is host[:port] and nothing else.
bool IsPrinterHostAddress(std::wstring_view address);
std::vector<CMVStringW> ParsePrinterAddresses(std::string_view utf8, const wchar_t* urlTemplate);

}  // namespace webbridge
