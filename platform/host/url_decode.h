// The host's URL decoder: "%XX" gives the byte XX, a "%" without two hex digits after it stays as it
// is, every other character ("+" too) passes through. With `utf8` the decoded bytes are read as
// UTF-8 (an invalid or cut-off sequence becomes U+FFFD); without it each byte is one character.
// Pure; any thread.
#pragma once

#include <string>

namespace Util::Encode {

std::wstring DecodeUrl(const std::wstring& value, bool utf8);

}  // namespace Util::Encode
