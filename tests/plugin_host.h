// The plug-in in a stand-in host, in process: the host's services with its CS requests carried to
// the simulated back end (command 985 unwrapped there), the plug-in's bridge, engine and data-point
// notification created and initialised in the host's order, and host-side subscribers that record
// what they hear. Every call of the host into the plug-in runs on the host's main loop (OnMain).
// Time is the manual clock; Settle runs what is due now on every task. Made, used and destroyed on
// the test's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/module.h"
#include "platform/host/host_services.h"
#include "platform/host/host_subscriber.h"
#include "plugin/engine_interfaces.h"
#include "plugin/nex_engine.h"
#include "plugin/plugin_host_bridge.h"
#include "plugin/property_notify.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_login.h"
#include "sim/host_cs_command.h"

namespace tests {

class PluginHost {
public:
    explicit PluginHost(uint64_t selfUin);
    ~PluginHost();

    // Runs what is due now on every task.
    void Settle() { clock->Advance(0); }
    // Runs `block` on the host's main loop and returns once it has run.
    static void OnMain(const std::function<void()>& block);
    // The host's order: bridge, engine, data-point notification, each created, published and initialised.
    void Start();

    vx::ScopedManualClock clock;  // before every task starts
    vx::testing::ScopedTempDir dir{"nex_plugin_host"};
    sim::Backend backend;
    sim::LoginService login{backend};
    sim::DeviceService devices{backend};
    std::unique_ptr<host::HostServices> host;
    CComPtr<INEXPluginHostBridge> bridge;
    CComPtr<IPluginObject> engine;
    CComPtr<IPluginObject> notify;
};

}  // namespace tests
