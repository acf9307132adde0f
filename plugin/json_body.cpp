#include "plugin/json_body.h"

#include <json/reader.h>

#include <exception>
#include <memory>
#include <string>

#include "plugin/plugin_log.h"

namespace plugin {

std::optional<Json::Value> ReadJsonBody(const uint8_t* data, size_t length, const wchar_t* kind) {
    constexpr wchar_t kTag[] = L"JsonBody";
    if (length > kMaxJsonBodySize) {
        NEX_LOG(3, kTag, L"%ls body of %zu bytes is over the limit", kind, length);
        return std::nullopt;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxJsonBodyDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = data ? reinterpret_cast<const char*>(data) : "";
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(begin, begin + (data ? length : 0), &root, &errors);
    } catch (const std::exception& e) {  // the reader throws past its nesting limit
        errors = e.what();
    }
    if (!parsed || !(root.isObject() || root.isNull())) {
        NEX_LOG(3, kTag, L"%ls body is not a JSON object: %hs", kind, errors.c_str());
        return std::nullopt;
    }
    if (root.isNull()) root = Json::Value(Json::objectValue);
    return root;
}

}  // namespace plugin
