/*
 * Turns each log call into a tagLogObj on the stack and passes it with the tag, format and
 * arguments to one of two host writers. Variadic entries open a va_list and call their V
 * counterpart, which fills the record; entries with a ready text go through Forward, which makes
 * the argument list for them. File and function texts are stored as pointers, so they must stay
 * valid until the writer is done with the record.
 */
#include "plugin/plugin_log.h"

#include <chrono>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/host/host_log.h"
#include "platform/host/mv_string.h"

namespace plugin {
namespace {

// The high-resolution counter of level 4 records; never 0 on a running system.
int64_t PerformanceCounter() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Value initialization zeroes the record first, so fields not set here, such as dwWord24 and
// pObject, reach the writer as 0 or null.
tagLogObj MakeRecord(const wchar_t* file, int line, const wchar_t* func, int level) {
    tagLogObj record{};
    record.dwLevel = static_cast<uint32_t>(level);
    record.dwLine = static_cast<uint32_t>(line);
    record.dwThreadId = static_cast<uint32_t>(vxthread_selfid());
    record.dwTick = GetTickCount();
    // Milliseconds are cut to whole seconds: 1999 becomes 1.
    record.llTime = vx::GetClock().WallMs() / 1000;
    // Level 3 leaves the counter at 0, level 4 and above read it, so a nonzero counter also tells
    // the reader that the level was at least 4.
    record.llCounter = level >= 4 ? PerformanceCounter() : 0;
    record.pszFile = file;
    record.pszFunc = func;
    return record;
}

}  // namespace

void PluginLogV(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                const wchar_t* format, va_list args) {
    tagLogObj record = MakeRecord(file, line, func, level);
    MVLog_DoMVLogVW(&record, tag, format, args);
}

void PluginLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
               const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    PluginLogV(file, line, func, level, tag, format, args);
    va_end(args);
}

namespace {
// Forwards a ready argument list (overloads taking objects cannot be variadic themselves).
void Forward(bool av, const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
             const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    if (av) {
        MVAVLog_DoLogV(file, line, func, level, tag, format, args);
    } else {
        PluginLogV(file, line, func, level, tag, format, args);
    }
    va_end(args);
}
}  // namespace

void PluginLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
               const wchar_t* format, const CMVStringW& text) {
    // A class object cannot portably pass through an ellipsis, so its character pointer goes
    // instead; the format must therefore consume exactly one wide string, as "%ls" does. The
    // pointer stays valid because text outlives this call.
    Forward(false, file, line, func, level, tag, format, text.c_str());
}

void MVAVLog_DoLogV(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                    const wchar_t* format, va_list args) {
    tagLogObj record = MakeRecord(file, line, func, level);
    MVAVLog_DoAVLogVW(&record, tag, format, args);
}

void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                   const wchar_t* text) {
    // The fixed "%ls" keeps percent signs in the text literal: "100% text" is written as it
    // stands.
    Forward(true, file, line, func, level, tag, L"%ls", text);
}

void MVAVLog_DoLogV(const wchar_t* file, int line, const wchar_t* func, int level, uint32_t word,
                    const void* object, const wchar_t* tag, const wchar_t* format, va_list args) {
    // Filled by hand because MakeRecord would set the time and, from level 4, the counter; here
    // both stay 0 at every level.
    tagLogObj record{};
    record.dwLevel = static_cast<uint32_t>(level);
    record.dwLine = static_cast<uint32_t>(line);
    record.dwThreadId = static_cast<uint32_t>(vxthread_selfid());
    record.dwTick = GetTickCount();
    record.dwWord24 = word;
    record.pObject = object;
    record.pszFile = file;
    record.pszFunc = func;
    MVAVLog_DoAVLogVW(&record, tag, format, args);
}

void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level, uint32_t word,
                   const void* object, const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The word and object after level select the V overload that stores them in the record.
    MVAVLog_DoLogV(file, line, func, level, word, object, tag, format, args);
    va_end(args);
}

}  // namespace plugin
