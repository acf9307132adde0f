// nexhost's file exchange with a device, as a host does it through the plug-in's engine: it sends
// a generated file (kHostDemoFile) with SendFileTo, whose session takes the engine's usual road (LAN
// first, the file server as its twin), then waits for the device's own file (kDeviceDemoFile) and
// checks its size and digest. Each transfer prints its start and outcome as "files: ..." lines,
// and waits at most until `deadline` (real time) while pushes are polled. Driven from the program's
// own thread; the engine is called on the host's main loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "apps/nexhost/engine_subscribers.h"
#include "apps/nexhost/push_poller.h"
#include "plugin/engine_interfaces.h"

namespace apps {

// Whether both transfers succeeded (and the received file is the device's). The sent file is made
// in `folder`.
bool ExchangeFiles(INEXEngineFileTransfer& api, FileSubscriber& files, PushPoller& poller, uint64_t din,
                   const std::string& folder, std::chrono::steady_clock::time_point deadline);

}  // namespace apps
