// The host's side of the plug-in: loads libNEX.so with dlopen as the real host loads the DLL,
// listens for the plug-in's start-up announcement as a host-side subscriber, and starts the
// plug-in's objects from the host's class table (platform/host/plugin_wiring.h) through the
// library's class factories, with the host's plug-in context (whose message loops and services the
// host started). One loader per process, driven from the program's own thread; its calls into the
// plug-in run on the host's main loop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/host_context.h"
#include "platform/host/plugin_wiring.h"

namespace apps {

class PluginLoader {
public:
    PluginLoader();
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // False (with a line on standard error) when the library or one of the table's classes cannot
    // be had.
    bool Load(const std::string& path, host::HostContext* context);
    // A started object of the table; null when there is none.
    CComPtr<IUnknown> Object(REFCLSID clsid) const { return m_objects ? m_objects->Object(clsid) : nullptr; }
    // A new object of the plug-in, made through its class factory as the host makes the objects it
    // asks for later; call on the main loop.
    HRESULT CreateObject(REFCLSID clsid, REFIID iid, void** out) const;
    // The plug-in's name from its start-up announcement; empty when none came in time.
    std::wstring WaitForStartup(std::chrono::milliseconds timeout);

private:
    class StartupListener;

    void* m_pHandle = nullptr;
    CComPtr<host::HostContext> m_context;
    CComPtr<StartupListener> m_listener;
    std::unique_ptr<host::PluginObjects> m_objects;
};

}  // namespace apps
