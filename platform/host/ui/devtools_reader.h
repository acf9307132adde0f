// The reader of the browser's DevTools pipe: NUL-delimited JSON messages, each at most `maxMessage`
// bytes and each a JSON object. Bytes arrive in any pieces. One reader per pipe; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace ui {

class DevToolsReader {
public:
    explicit DevToolsReader(size_t maxMessage) : m_maxMessage(maxMessage) {}

    // Appends the bytes and adds every message they complete to `out`. False once the stream is
    // broken (a message over the cap, or one that is no JSON object); it stays broken.
    bool Feed(const uint8_t* data, size_t size, std::vector<Json::Value>& out);
    const std::string& Error() const { return m_strError; }

private:
    bool Take(const char* begin, const char* end, std::vector<Json::Value>& out);
    const size_t m_maxMessage;
    std::string m_pending;
    std::string m_strError;
};

// One message as the browser takes it: compact JSON followed by a NUL.
std::string FrameDevToolsMessage(const Json::Value& message);

}  // namespace ui
