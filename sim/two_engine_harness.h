// Two transfer engines joined through the simulated back end, for end-to-end file tests: the
// account side is the real core (flat API, "Main", message centre, file-transfer wrapper and its
// lite transfer) behind the fake host channel; the device side is a second lite transfer engine
// with its own "LTMainThread", run by `DeviceTransferPeer` as device kDeviceDin. The back end
// relays CC 0x231/7 between them (the account's sends are routed to the device; the device's
// notifies are pushed to the account from kDeviceDin) and answers the file-server control
// requests of both with loopback addresses.
//
// The core lives once per process, so one harness per test process. Install the manual clock
// before building it; the constructor signs the account in and waits on that clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "sim/backend.h"
#include "sim/backend_devices.h"
#include "sim/backend_file_server.h"
#include "sim/backend_login.h"
#include "sim/device_transfer_peer.h"
#include "sim/fake_host_channel.h"

class NEXEngineEventSink;

namespace sim {

class TwoEngineHarness {
public:
    static constexpr uint64_t kAccount = 123456789;
    static constexpr uint64_t kTinyId = 0x0011223344556677ULL;
    static constexpr uint64_t kDeviceDin = 9000000042ULL;

    // The account receives into `folder`/recv, the device into `folder`/device. True from
    // SignedIn() once the login came back with 0.
    TwoEngineHarness(const std::string& folder, NEXEngineEventSink* listener, vx::ManualClock& clock);
    ~TwoEngineHarness();
    TwoEngineHarness(const TwoEngineHarness&) = delete;
    TwoEngineHarness& operator=(const TwoEngineHarness&) = delete;

    bool SignedIn() const { return m_bSignedIn; }
    // Runs what is due now on every task, both engines included.
    void Settle() { m_clock.Advance(0); }

    Backend& GetBackend() { return m_backend; }
    DeviceService& Devices() { return m_devices; }
    FileServerService& FileServer() { return m_fileServer; }
    FakeHostChannel& Host() { return *m_pHost; }
    DeviceTransferPeer& Device() { return *m_pDevice; }

private:
    vx::ManualClock& m_clock;
    Backend m_backend;
    LoginService m_login{m_backend};
    DeviceService m_devices{m_backend};
    FileServerService m_fileServer{m_backend};
    std::unique_ptr<FakeHostChannel> m_pHost;
    std::unique_ptr<DeviceTransferPeer> m_pDevice;
    bool m_bSignedIn = false;
};

}  // namespace sim
