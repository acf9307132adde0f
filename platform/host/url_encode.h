// The host's URL encoder, the inverse of DecodeUrl: percent-encoding after RFC 3986 with upper-case
// hex digits. With `utf8` the text's UTF-8 bytes are encoded; without it each character's low byte.
// The unreserved characters (letters, digits, "-", ".", "_", "~") always stay; with `strict` every
// other byte is encoded, without it ":", "@", "/" and "?" stay too, which a query value may hold
// unencoded. The characters that end or split a value ("&", "=", "+", "#", "%", space) are always
// encoded. Pure; any thread.
#pragma once

#include <string>

namespace Util::Encode {

std::wstring EncodeUrl(const std::wstring& value, bool utf8, bool strict);

}  // namespace Util::Encode
