// nexhost's printers: the target file of the search library (the printers nexsim simulates) put
// into the plug-in's bin folder, where the library is linked; the print task manager made ready for
// every printer of the account's device list (a device whose product is of device type
// kPrinterDeviceType); and the command from the PC that the host raises after login, whose search's
// end it prints ("printers: the search found N printer(s): ..."). On the host's own thread; calls
// reach the plug-in on the main loop.
#pragma once

#include <cstdint>
#include <string>

#include "apps/nexhost/plugin_loader.h"
#include "plugin/engine_interfaces.h"

namespace apps {

inline constexpr uint32_t kPrinterDeviceType = 5;

// Copies the target file (when given) into "<data folder>/plugins/NEX/bin/"; false, with a line
// on standard error, when the copy fails.
bool InstallPrinterSearch(const std::string& dataDir, const std::string& targetsFile);
// InitForDin for each printer of the engine's list, then the PC's printer command. Prints what it did,
// and later what the search found.
void StartPrinters(host::HostContext& context, const PluginLoader& plugin, INEXEngine& api);

}  // namespace apps
