// JSON texts that come from outside (device message bodies, back-end answers), read with limits: at
// most a size and a nesting depth, one value and nothing after it, whose root is an object (a JSON
// null counts as an empty one). Typed field reads treat an absent or null field as its default and
// one of another type as a fault of the whole text. Any thread.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <optional>
#include <string>

namespace devicewnd {

struct JsonLimits {
    size_t maxBytes;
    unsigned maxDepth;
};

// The root; nothing, with a log line under `tag` naming `kind`, for a text over the limits or no object.
std::optional<Json::Value> ReadJsonObject(const char* data, size_t length, JsonLimits limits,
                                          const wchar_t* tag, const wchar_t* kind);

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

}  // namespace devicewnd
