// The module's exports, the only symbols the shared library offers: the four COM entry points with
// C linkage, and the AV log entries for other modules. `MVAVLog_DoLog` comes in two forms under one
// name, which C linkage cannot give, so the three log entries are exported with C++ linkage at
// global scope: a module declares them as here and each form is found by its signature.
#include <cstdarg>
#include <cstdint>

#include "plugin/class_map.h"
#include "plugin/plugin_log.h"

#define NEX_EXPORT __attribute__((visibility("default")))

extern "C" NEX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return plugin::GetClassObject(clsid, iid, out);
}
extern "C" NEX_EXPORT HRESULT DllCanUnloadNow() { return plugin::CanUnloadNow(); }
extern "C" NEX_EXPORT HRESULT DllRegisterServer() { return plugin::UpdateRegistry(true); }
extern "C" NEX_EXPORT HRESULT DllUnregisterServer() { return plugin::UpdateRegistry(false); }

NEX_EXPORT void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level,
                              const wchar_t* tag, const wchar_t* text) {
    plugin::MVAVLog_DoLog(file, line, func, level, tag, text);
}

NEX_EXPORT void MVAVLog_DoLogV(const wchar_t* file, int line, const wchar_t* func, int level,
                               const wchar_t* tag, const wchar_t* format, va_list args) {
    plugin::MVAVLog_DoLogV(file, line, func, level, tag, format, args);
}

NEX_EXPORT void MVAVLog_DoLog(const wchar_t* file, int line, const wchar_t* func, int level, uint32_t word,
                              const void* object, const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    plugin::MVAVLog_DoLogV(file, line, func, level, word, object, tag, format, args);
    va_end(args);
}
