// Util::Encode::EncodeUrl: percent-encodes text for a URL's query: the text as UTF-8, every byte
// other than letters, digits and "-_.~" written as "%XX". Pure function.
#pragma once

#include <string>

namespace Util::Encode {
std::wstring EncodeUrl(const std::wstring& text);
}  // namespace Util::Encode
