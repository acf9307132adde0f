// The host's log writers. A writer formats the record's printf-style wide format (wide arguments
// are "%ls") and hands record, tag and text to the installed log sink; the default sink prints
// through the base library's log (level and line kept, tag and text as UTF-8), where tests can
// capture it. Thread-safe; a sink swap returns once no write into the old sink is in flight.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The host's log record, in its field order; pointer fields are real pointers here.
struct tagLogObj {
    uint32_t dwReserved0;
    uint32_t dwLevel;
    uint32_t dwLine;
    uint32_t dwZero12;
    uint32_t dwThreadId;
    uint32_t dwTick;
    uint32_t dwWord24;
    uint32_t dwReserved28;
    int64_t llTime;
    int64_t llCounter;
    const void* pObject;  // offset 48 of the host's 32-bit layout
    const wchar_t* pszFile;
    const wchar_t* pszFunc;
    uint32_t dwZero60;
};

namespace host {

class ILogSink {
public:
    virtual ~ILogSink() = default;
    // `av` tells the AV writer's records from the plain ones.
    virtual void Write(const tagLogObj& record, const wchar_t* tag, const std::wstring& text, bool av) = 0;
};

// Null restores the default sink.
void SetLogSink(ILogSink* sink);

}  // namespace host

void MVLog_DoMVLogVW(tagLogObj* record, const wchar_t* tag, const wchar_t* format, va_list args);
void MVAVLog_DoAVLogVW(tagLogObj* record, const wchar_t* tag, const wchar_t* format, va_list args);
