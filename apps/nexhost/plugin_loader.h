// The host's side of the plug-in: loads libNEX.so with dlopen as the real host loads the DLL,
// starts the host's message loops, creates the plug-in's bridge through its class factory and
// initialises it with the host's plug-in context, and listens for the plug-in's start-up
// announcement as a host-side subscriber. One loader per process, driven from main's thread.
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
    bool Load(const std::string& path);
    // The plug-in's name from its start-up announcement; empty when none came in time.
    std::wstring WaitForStartup(std::chrono::milliseconds timeout);

private:
    class StartupListener;

    void* m_pHandle = nullptr;
    CComPtr<host::HostContext> m_context;
    CComPtr<INEXPluginHostBridge> m_bridge;
    CComPtr<StartupListener> m_listener;
};

}  // namespace apps
