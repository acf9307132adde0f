// The module's object map: the 40 creatable classes by class identifier, their class factories
// (made once, on first request) and registry updates, and the module's lock count. The four
// exported entry points are thin calls into this. Thread-safe.
#pragma once

#include "platform/com/unknown.h"

namespace plugin {

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT CanUnloadNow();
// Runs every class's registry update (only the two self-registering classes write anything).
HRESULT UpdateRegistry(bool registering);

// The application and type-library ids the registry entries name.
inline constexpr GUID kAppId = com::MakeGuid("{A1C6800C-F82E-4BAF-89E6-CE7EF85433DB}");
inline constexpr GUID kTypeLibId = com::MakeGuid("{ADB75797-A6BF-4233-AF93-C9176EBF839B}");

}  // namespace plugin
