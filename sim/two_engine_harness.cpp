/*
 * Builds the account's core and the simulated device around one back end, signs the account in,
 * and takes the links apart in a fixed order at the end.
 */
#include "sim/two_engine_harness.h"

#include "core/device_sdk_api.h"
#include "core/hub.h"

namespace sim {

TwoEngineHarness::TwoEngineHarness(const std::string& folder, NEXEngineEventSink* listener,
                                   vx::ManualClock& clock)
    : m_clock(clock) {
    // Leaves both pointers null and SignedIn() false, so Host() and Device() must not be used
    // then.
    if (!DeviceSdkApi::Initialize(folder, listener)) return;
    DeviceSdkApi::InitFileTransfer((folder + "/recv").c_str(), (folder + "/thumb").c_str());
    m_pHost = std::make_unique<FakeHostChannel>(m_backend);
    m_login.SetAccount(kAccount, AccountWithTickets(kTinyId));
    m_devices.SetAccount(kTinyId);
    m_devices.SetPushSink([this](uint16_t seq, const CBIBuffer& body) { m_pHost->InjectPush(seq, body); });
    m_pDevice = std::make_unique<DeviceTransferPeer>(kDeviceDin, folder + "/device", m_devices, m_fileServer);
    DeviceSdkApi::Login(kAccount);
    Settle();
    m_bSignedIn = GetTinyId() == kTinyId;
}

TwoEngineHarness::~TwoEngineHarness() {
    // The sink uses m_pHost, so it is taken out before the host goes.
    m_devices.SetPushSink({});
    m_pHost.reset();  // waits for a back-end call in flight, which may reach the device
    m_pDevice.reset();
}

}  // namespace sim
