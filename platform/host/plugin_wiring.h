// How the host wires the plug-in: which classes of the plug-in's class map it creates, in which
// order (the bridge first), which event interface ids it asks each object's GetEventSink for, and
// under which service ids it answers QueryHostService with the object. One row per class, in one
// table (PluginClassTable); a class a later change brings is one more row there.
//
// PluginObjects drives the rows, every call on the host's main loop: in table order it creates an
// object through the plug-in's class factory, initialises it (the bridge's Initialize with the
// context, or the object's Init), lets the context take the sinks of the row's event ids, and
// publishes it under the row's service ids. Stop goes in reverse order: it withdraws an object's
// services, lets the context drop its sinks and call its Uninit (the bridge's Uninitialize), and
// releases it. Made, started and stopped on the host's own thread (or on the main loop).
#pragma once

#include <span>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/host/plugin_context.h"

namespace host {

class HostContext;

struct PluginClassRow {
    enum class Kind { kBridge, kPluginObject };
    const char* name;
    GUID clsid;
    Kind kind;
    std::span<const GUID> eventIids;  // asked of GetEventSink
    std::span<const GUID> services;   // answered with the object through QueryHostService
};

// The host's rows, bridge first.
std::span<const PluginClassRow> PluginClassTable();

class PluginObjects {
public:
    using GetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);

    PluginObjects(HostContext* context, GetClassObjectFn getClassObject);
    ~PluginObjects();  // Stop
    PluginObjects(const PluginObjects&) = delete;
    PluginObjects& operator=(const PluginObjects&) = delete;

    // Starts `rows` in order; stops at the first class that cannot be created or initialised, with a
    // log line, and answers false (what started stays until Stop). False without a main loop.
    bool Start(std::span<const PluginClassRow> rows = PluginClassTable());
    void Stop();
    // The started object of a class; null when there is none.
    CComPtr<IUnknown> Object(REFCLSID clsid) const;

private:
    struct Started {
        const PluginClassRow* row;
        CComPtr<IUnknown> object;
    };
    bool StartRow(const PluginClassRow& row);
    void StopRow(Started& started);

    CComPtr<HostContext> m_context;
    const GetClassObjectFn m_getClassObject;
    std::vector<Started> m_started;  // written on the main loop while the host's thread waits
};

}  // namespace host
