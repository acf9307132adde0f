// The simulator's reader of the JSON objects its peers send: nesting at most 16 deep, the root an
// object; anything else, or a text longer than `maxBytes`, gives nothing. Pure; any thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace sim {

std::optional<Json::Value> ReadJsonObject(std::string_view text, size_t maxBytes);

}  // namespace sim
