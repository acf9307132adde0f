// The host's look at a device's window: opens it through the plug-in's window manager on the
// messages tab, prints its dump and draws it (and every other open window) to PNG files. From the
// program's own thread; the plug-in's calls run on the main loop.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/plugin_context.h"

namespace apps {

// False when no window of `din` opened.
bool ShowDeviceWindow(IPluginContext* context, uint64_t din, const std::string& snapshotFolder);

}  // namespace apps
