// The one reader of JSON bodies that come from outside (device messages, CGI replies): at most
// kMaxJsonBodySize bytes, nesting at most kMaxJsonBodyDepth deep, nothing after the value, and the
// root an object or null (null reads as an empty object). Anything else gives nothing and a log
// line naming the kind of body. Pure apart from the log; any thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plugin {

inline constexpr size_t kMaxJsonBodySize = 64 * 1024;
inline constexpr unsigned kMaxJsonBodyDepth = 16;

std::optional<Json::Value> ReadJsonBody(const uint8_t* data, size_t length, const wchar_t* kind);

}  // namespace plugin
