// The host's side of the plug-in: loads libNEX.so with dlopen as the real host loads the DLL,
// creates the plug-in's bridge through its class factory and initialises it with the host's plug-in
// context (whose message loops and services the host started), listens for the plug-in's start-up
// announcement as a host-side subscriber, and creates further plug-in objects by class id. One
// loader per process, driven from the program's own thread; its calls into the plug-in run on the
// host's main loop.
#pragma once

#include <chrono>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/host_context.h"

struct INEXPluginHostBridge;

namespace apps {

class PluginLoader {
public:
    PluginLoader();
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // False (with a line on standard error) when the library or its bridge cannot be had.
    bool Load(const std::string& path, host::HostContext* context);
    // A plug-in object through the library's class factory; null (with a line) when there is none.
    CComPtr<IPluginObject> Create(REFCLSID clsid);
    // The plug-in's name from its start-up announcement; empty when none came in time.
    std::wstring WaitForStartup(std::chrono::milliseconds timeout);

private:
    class StartupListener;

    void* m_pHandle = nullptr;
    HRESULT (*m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    CComPtr<host::HostContext> m_context;
    CComPtr<INEXPluginHostBridge> m_bridge;
    CComPtr<StartupListener> m_listener;
};

}  // namespace apps
