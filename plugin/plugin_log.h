// The plug-in's log entry: fills a host log record on the stack and hands it, with the tag and a
// printf-style wide format (wide arguments are "%ls"), to the host's writer. The AV entries write
// the same record through the host's AV writer. No allocation and no lock here; any thread.
#pragma once

#include <cstdarg>
#include <cstdint>

class CMVStringW;

namespace plugin {

void PluginLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
               const wchar_t* format, ...);
void PluginLogV(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                const wchar_t* format, va_list args);
// For a format whose one argument is a ready-made wide string.
void PluginLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
               const wchar_t* format, const CMVStringW& text);

void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                   const wchar_t* text);
void MVAVLog_DoLogV(const wchar_t* file, int line, const wchar_t* func, int level, const wchar_t* tag,
                    const wchar_t* format, va_list args);
// A record with a caller's word and object pointer and neither time nor counter.
void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level, uint32_t word,
                   const void* object, const wchar_t* tag, const wchar_t* format, ...);
void MVAVLog_DoLogV(const wchar_t* file, int line, const wchar_t* func, int level, uint32_t word,
                    const void* object, const wchar_t* tag, const wchar_t* format, va_list args);

}  // namespace plugin

// The call sites' form: the file and function texts are the literals "file" and "func".
#define NEX_LOG(level, tag, ...) ::plugin::PluginLog(L"file", __LINE__, L"func", (level), (tag), __VA_ARGS__)
