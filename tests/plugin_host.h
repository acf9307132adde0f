// The plug-in in a stand-in host, in process: the host's services with its CS requests carried to
// the simulated back end (command 985 unwrapped there; through a fault back end, which can take it
// down for a restart), the plug-in's objects started from the host's class table
// (host/plugin_wiring.h) through the module's class map, and host-side
// subscribers that record what they hear. Every call of the host into the plug-in runs on the host's main
// loop (OnMain). Time is the manual clock; Settle runs what is due now on every task. Made, used and
// destroyed on the test's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/com/module.h"
#include "platform/host/host_services.h"
#include "platform/host/host_subscriber.h"
#include "platform/host/plugin_wiring.h"
#include "plugin/engine_interfaces.h"
#include "plugin/nex_engine.h"
#include "plugin/property_notify.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_login.h"
#include "sim/fault_backend.h"
#include "sim/host_cs_command.h"

namespace tests {

class PluginHost {
public:
    // `dataFolder` is the host's data folder (empty: one in `dir`), for a host that starts again
    // over what an earlier one stored.
    explicit PluginHost(uint64_t selfUin, const std::string& dataFolder = {});
    ~PluginHost();

    // Hands a back end's push to the plug-in as the host's connection does (protocol data 0x211/0x0D).
    sim::DeviceService::PushSink HostPushSink();
    // Hands a back end's system-data record (type, subtype, protobuf bytes) to the plug-in as the
    // host's connection does: converted by the host's tables and raised as protocol data.
    std::function<void(uint16_t, uint32_t, const CBIBuffer&)> HostSysDataSink();
    // The back end signs `account` in under `tinyId` and lists that tiny id's devices.
    void AddAccount(uint64_t account, uint64_t tinyId);
    // Runs what is due now on every task.
    void Settle() { clock->Advance(0); }
    // Runs `block` on the host's main loop and returns once it has run.
    static void OnMain(const std::function<void()>& block);
    // Waits up to 20 s of real time (a peer's paced stream) until `done`, read on the main loop,
    // running what falls due meanwhile.
    bool WaitRealTime(const std::function<bool()>& done);
    // Waits up to 30 s of real time until `done` (read on the test's thread) while the manual clock
    // follows real time, never ahead of it: queues take their turns, and a time-out on a transfer
    // that runs in real time falls due no sooner than it would for real.
    bool FollowRealTime(const std::function<bool()>& done);
    // Starts the rows of the host's class table (all of them unless a test asks for fewer), then
    // takes the engine and the data-point notification when they started.
    void Start(std::span<const host::PluginClassRow> rows = host::PluginClassTable());

    vx::ScopedManualClock clock;  // before every task starts
    vx::testing::ScopedTempDir dir{"nex_plugin_host"};
    sim::Backend backend;
    sim::FaultBackend faults{backend};  // the host's link goes through it
    sim::LoginService login{backend};
    sim::DeviceService devices{backend};
    std::unique_ptr<host::HostServices> host;
    std::unique_ptr<host::PluginObjects> objects;
    CComPtr<IPluginObject> engine;
    CComPtr<IPluginObject> notify;
};

}  // namespace tests
