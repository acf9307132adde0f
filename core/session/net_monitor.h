// The network monitor of the core's own TCP session: every 5 s it compares the local IP address
// with the one seen last, and treats a change, or a broken connection that the CS processor
// reports, as a broken network (`asNetBroken`: the processor is stopped with reason 8 and started
// again, which reconnects). It starts only when the channel manager frames with SSO.
// One per process; runs on "Main".
#pragma once

#include <cstdint>
#include <string>

#include "core/transport/cs_sender.h"
#include "platform/base/timer.h"

class CNetMonitor : public CVXTimer, public CBICSNetBrokenSink {
public:
    // Registers itself as the CS processor's net-broken sink; each new processor inherits it.
    CNetMonitor();

    // Starts the 5 s local-IP check; without a local address it does not start.
    void Start();
    void OnTimer(uint32_t id) override;
    void OnNetBroken() override;

private:
    uint32_t m_dwLocalIp = 0;
};

// Created on first use, never destroyed.
CNetMonitor* GetNetMonitor();
// Starts the monitor when the channel manager frames with SSO; otherwise does nothing.
void StartNetMonitor();
// The reaction to a broken network: stops the process-wide CS processor with reason 8 (its pending
// requests end with that reason) and starts it again. The reason text is not used. On "Main".
void asNetBroken(const std::string& reason);
