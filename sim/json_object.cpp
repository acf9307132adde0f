/*
 * Parses JSON text from a peer within limits on size and depth, and turns each kind of failure
 * into an empty result.
 */
#include "sim/json_object.h"

#include <json/reader.h>

#include <exception>
#include <memory>
#include <string>

namespace sim {

std::optional<Json::Value> ReadJsonObject(std::string_view text, size_t maxBytes) {
    // Refused before the parser does any work on it.
    if (text.size() > maxBytes) return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 16;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        // Valid JSON whose root is an array or a plain value is refused too.
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
            return std::nullopt;
        }
    } catch (const std::exception&) {  // the reader throws past its nesting limit
        return std::nullopt;
    }
    return root;
}

}  // namespace sim
