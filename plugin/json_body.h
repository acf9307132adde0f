// The one reader of JSON bodies that come from outside (device messages, CGI replies, back-end
// answers): at most kMaxJsonBodySize bytes, nesting at most kMaxJsonBodyDepth deep, nothing after the
// value, and the root an object or null (null reads as an empty object). Anything else gives nothing
// and a log line naming the kind of body. Typed field reads treat an absent or null field as its
// default and one of another type as a fault of the whole body. Pure apart from the log; any thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plugin {

inline constexpr size_t kMaxJsonBodySize = 64 * 1024;
inline constexpr unsigned kMaxJsonBodyDepth = 16;

std::optional<Json::Value> ReadJsonBody(const uint8_t* data, size_t length, const wchar_t* kind);

class JsonFields {
public:
    JsonFields(const Json::Value& root, const wchar_t* tag) : m_root(root), m_tag(tag) {}

    uint32_t UInt(const char* key, uint32_t fallback);
    std::string Str(const char* key);
    // `first`, or `second` when `first` gives an empty text.
    std::string Str(const char* first, const char* second);
    // False, with a log line naming the first bad field, when a field had the wrong type.
    bool Good(const wchar_t* kind) const;

private:
    const Json::Value* Find(const char* key) const;
    void Bad(const char* key) {
        if (!m_badKey) m_badKey = key;
    }

    const Json::Value& m_root;
    const wchar_t* const m_tag;
    const char* m_badKey = nullptr;
};

}  // namespace plugin
