// The module's four entry points, the only symbols the shared library exports.
#include "plugin/class_map.h"

#define NEX_EXPORT extern "C" __attribute__((visibility("default")))

NEX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return plugin::GetClassObject(clsid, iid, out);
}
NEX_EXPORT HRESULT DllCanUnloadNow() { return plugin::CanUnloadNow(); }
NEX_EXPORT HRESULT DllRegisterServer() { return plugin::UpdateRegistry(true); }
NEX_EXPORT HRESULT DllUnregisterServer() { return plugin::UpdateRegistry(false); }
