/*
 * Formats the host's printf-like log calls and passes the finished text to the current sink, which
 * is the vxsyslog-backed DefaultSink until SetLogSink puts another in place. Both exported
 * functions go through Write and differ only in the flag they pass.
 */
#include "platform/host/host_log.h"

#include <cwchar>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/base/log.h"
#include "platform/host/mv_string.h"

namespace host {
namespace {

class DefaultSink : public ILogSink {
public:
    void Write(const tagLogObj& record, const wchar_t* tag, const std::wstring& text, bool) override {
        // The text goes through a fixed %s, so percent signs in it are not read as a format again.
        vxsyslog(static_cast<int>(record.dwLevel), Util::Convert::Utf8FromWS(tag ? tag : L"").c_str(),
                 static_cast<int>(record.dwLine), "%s", Util::Convert::Utf8FromWS(text).c_str());
    }
};

DefaultSink g_defaultSink;
std::shared_mutex g_sinkMutex;  // writers share it; a swap waits for them
ILogSink* g_pSink = &g_defaultSink;

std::wstring Format(const wchar_t* format, va_list args) {
    if (!format) return {};
    std::vector<wchar_t> buffer(256);
    // Each try needs its own copy, as vswprintf uses the va_list up. The buffer grows fourfold
    // from 256, so the seventh try has 1 << 20 characters and is the last.
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) return std::wstring(buffer.data(), static_cast<size_t>(n));
        // vswprintf reports a short buffer and a bad format alike; stop growing at 1 MiB characters.
        if (buffer.size() >= (1u << 20)) return std::wstring(L"(unformattable log line) ") + format;
        buffer.resize(buffer.size() * 4);
    }
}

void Write(tagLogObj* record, const wchar_t* tag, const wchar_t* format, va_list args, bool av) {
    if (!record) return;
    const std::wstring text = Format(format, args);
    std::shared_lock lock(g_sinkMutex);
    g_pSink->Write(*record, tag, text, av);
}

}  // namespace

void SetLogSink(ILogSink* sink) {
    // Waits for writers inside the old sink, so once this returns that sink is no longer in use;
    // it must not be called from a sink's own Write.
    std::unique_lock lock(g_sinkMutex);
    g_pSink = sink ? sink : &g_defaultSink;
}

}  // namespace host

void MVLog_DoMVLogVW(tagLogObj* record, const wchar_t* tag, const wchar_t* format, va_list args) {
    host::Write(record, tag, format, args, false);
}

void MVAVLog_DoAVLogVW(tagLogObj* record, const wchar_t* tag, const wchar_t* format, va_list args) {
    host::Write(record, tag, format, args, true);
}
