/*
 * Cuts a byte stream at NULs into JSON objects and writes outgoing messages in the same framing.
 * Feed looks for the next NUL, keeps an unfinished tail in m_pending and hands a complete span to
 * Take, which parses it and appends the object to the caller's vector. The first failure fills
 * m_strError, and from then on Feed refuses input.
 */
#include "platform/host/ui/devtools_reader.h"

#include <cstring>
#include <memory>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

namespace ui {
namespace {

// Deep nesting is the one JSON shape that costs more than its size; the browser's messages are shallow.
constexpr int kMaxDepth = 64;

}  // namespace

bool DevToolsReader::Feed(const uint8_t* data, size_t size, std::vector<Json::Value>& out) {
    if (!m_strError.empty()) return false;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, 0, end - p));
        const char* stop = nul ? nul : end;
        // Checked before the append, so m_pending stays within the cap. The NUL is not counted:
        // with a cap of 1024 and 1000 bytes pending, 24 more pass and 25 fail.
        if (m_pending.size() + (stop - p) > m_maxMessage) {
            m_strError = "message over " + std::to_string(m_maxMessage) + " bytes";
            m_pending.clear();
            return false;
        }
        if (!nul) {
            m_pending.append(p, stop);
            return true;
        }
        bool ok;
        // A message that lies whole in this piece is parsed in place, without a copy.
        if (m_pending.empty()) {
            ok = Take(p, nul, out);
        } else {
            m_pending.append(p, nul);
            ok = Take(m_pending.data(), m_pending.data() + m_pending.size(), out);
            m_pending.clear();
        }
        if (!ok) return false;
        p = nul + 1;
    }
    return true;
}

bool DevToolsReader::Take(const char* begin, const char* end, std::vector<Json::Value>& out) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = kMaxDepth;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(begin, end, &value, &errors);
    } catch (const Json::Exception& e) {  // the nesting limit is reported by a throw
        errors = e.what();
    }
    // An array or a number parses without an error text, hence the fallback message.
    if (!parsed || !value.isObject()) {
        m_strError = errors.empty() ? "message is no JSON object" : errors;
        return false;
    }
    out.push_back(std::move(value));
    return true;
}

std::string FrameDevToolsMessage(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, message);
    text.push_back('\0');
    return text;
}

}  // namespace ui
