// The host's look at a device's window: opens it through the plug-in's window manager on the
// messages tab, prints its dump and draws it (and every other open window) to PNG files; and at a
// public device's, asked for over the big-data channel. From the program's own thread; the
// plug-in's calls run on the main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/host/big_data_download.h"
#include "platform/host/plugin_context.h"

namespace apps {

// False when no window of `din` opened.
bool ShowDeviceWindow(IPluginContext* context, uint64_t din, const std::string& snapshotFolder);
// Has the window manager open public device `din`, waits (until `deadline`) for the back end's
// answer and prints how the request ended and what window opened.
void ShowPublicDevice(IPluginContext* context, host::BigDataChannel& channel, uint64_t din,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace apps
