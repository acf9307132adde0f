/*
 * Turns untrusted bytes into a JSON object in two stages. ReadJsonBody checks size, syntax and
 * root type and yields an object or nothing; JsonFields then reads single fields through Find and
 * remembers the first one of a wrong type. Reads never stop early, so a caller makes all its reads
 * and then asks Good once whether the values count.
 */
#include "plugin/json_body.h"

#include <json/reader.h>

#include <exception>
#include <memory>
#include <string>

#include "plugin/plugin_log.h"

namespace plugin {

std::optional<Json::Value> ReadJsonBody(const uint8_t* data, size_t length, const wchar_t* kind) {
    constexpr wchar_t kTag[] = L"JsonBody";
    // Checked before any parsing; exactly 65536 bytes still pass.
    if (length > kMaxJsonBodySize) {
        NEX_LOG(3, kTag, L"%ls body of %zu bytes is over the limit", kind, length);
        return std::nullopt;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["stackLimit"] = kMaxJsonBodyDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Null data is read as zero bytes whatever `length` says, which keeps the pointer arithmetic
    // valid.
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
    // A body of `null` becomes {}, so callers can look up fields without checking the root.
    if (root.isNull()) root = Json::Value(Json::objectValue);
    return root;
}

// -1 and "5" count as wrong types and give the fallback, just as an absent field does; only Good
// tells them apart.
uint32_t JsonFields::UInt(const char* key, uint32_t fallback) {
    const Json::Value* v = Find(key);
    if (!v) return fallback;
    if (!v->isUInt()) {
        Bad(key);
        return fallback;
    }
    return v->asUInt();
}

std::string JsonFields::Str(const char* key) {
    const Json::Value* v = Find(key);
    if (!v) return {};
    if (!v->isString()) {
        Bad(key);
        return {};
    }
    return v->asString();
}

// A wrong type in `first` still falls through to `second`, but the fault stays recorded and Good
// fails.
std::string JsonFields::Str(const char* first, const char* second) {
    std::string text = Str(first);
    return text.empty() ? Str(second) : text;
}

// The bad key is kept as a pointer, not copied, so key strings must live until this call.
bool JsonFields::Good(const wchar_t* kind) const {
    if (m_badKey) NEX_LOG(3, m_tag, L"%ls body: \"%hs\" has the wrong type", kind, m_badKey);
    return !m_badKey;
}

const Json::Value* JsonFields::Find(const char* key) const {
    if (!m_root.isObject()) return nullptr;
    const Json::Value* v = m_root.find(key, key + std::char_traits<char>::length(key));
    return v && !v->isNull() ? v : nullptr;
}

}  // namespace plugin
