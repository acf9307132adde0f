// The network monitor of the core's own TCP session: watches the local IP address and the CS
// processor's broken-connection reports, and reconnects on either. It starts only when the channel
// manager frames with SSO, which the device-net channel does not; until the TCP session is built it
// watches nothing. One per process; runs on "Main".
#pragma once

#include <cstdint>

#include "core/transport/cs_sender.h"
#include "platform/base/timer.h"

class CNetMonitor : public CVXTimer, public CBICSNetBrokenSink {
public:
    // Registers itself as the CS processor's net-broken sink; each new processor inherits it.
    CNetMonitor();

    // Starts the local-IP check.
    void Start();
    void OnTimer(uint32_t id) override;
    void OnNetBroken() override;
};

// Created on first use, never destroyed.
CNetMonitor* GetNetMonitor();
// Starts the monitor when the channel manager frames with SSO; otherwise does nothing.
void StartNetMonitor();
