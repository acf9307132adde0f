// The host's loading of a plug-in's run-time modules. A module is named as on the host's original
// system, "X.dll"; here it is the shared object "libX.so" in the same folder. Only files inside
// the host's plug-in folders load, so a system library's name or a path elsewhere fails with a log
// line instead of running foreign code. Thread-safe.
#pragma once

#include "platform/com/unknown.h"

using HMODULE = void*;

// The export `name` of a loaded module; null (logged) when it has none.
void* GetProcAddress(HMODULE module, const char* name);
// Drops one load of the module.
BOOL FreeLibrary(HMODULE module);

namespace Util::Sys {
// Loads the module at a real file path ("<plug-in folder>/bin/Vantro.dll" loads
// "<plug-in folder>/bin/libVantro.so"); null, with a log line, when the path lies outside the
// plug-in folders or the module cannot be loaded.
HMODULE SafeLoadLibrary(const wchar_t* path);
}  // namespace Util::Sys

namespace Util::Com {
// Creates an object of class `clsid` through the module's "DllGetClassObject" and its class
// factory. A bare module name is looked up in the "bin" folder of each plug-in; the module stays
// loaded, since the object's code lives in it.
HRESULT CreateObjectFromDllFile(const wchar_t* module, REFCLSID clsid, REFIID iid, void** out);
}  // namespace Util::Com
