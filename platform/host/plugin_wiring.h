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

// A host class id that a plug-in class answers: HostCreateObject of `hostClsid` creates the plug-in's
// `pluginClsid` through its class factory, while the plug-in's objects run.
struct PluginHostClassRow {
    const char* name;
    GUID hostClsid;
    GUID pluginClsid;
};

// The host's class ids answered by the plug-in. The contact head the contact list asks the host
// for is the plug-in's head element (it carries the head's ApplyStatus). The talk object stays the
// host's own: the plug-in's speech session shares its interface id, but the host makes that
// session by the session's own class id only.
std::span<const PluginHostClassRow> PluginHostClassTable();

class PluginObjects {
public:
    using GetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);

    PluginObjects(HostContext* context, GetClassObjectFn getClassObject);
    ~PluginObjects();  // Stop
    PluginObjects(const PluginObjects&) = delete;
    PluginObjects& operator=(const PluginObjects&) = delete;

    // Offers `hostClasses` through the context, then starts `rows` in order; stops at the first
    // class that cannot be created or initialised, with a log line, and answers false (what started
    // stays until Stop). False without a main loop.
    bool Start(std::span<const PluginClassRow> rows = PluginClassTable(),
               std::span<const PluginHostClassRow> hostClasses = PluginHostClassTable());
    // Withdraws the host classes and stops the objects in reverse order, on the main loop; when the
    // main loop is already gone, on the caller's thread (nothing else runs host calls then).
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
    void StopAll();

    CComPtr<HostContext> m_context;
    const GetClassObjectFn m_getClassObject;
    std::vector<Started> m_started;  // written on the main loop while the host's thread waits
    std::vector<GUID> m_offered;     // host class ids offered through the context
};

}  // namespace host
