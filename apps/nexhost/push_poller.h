// The host's ear for the account's pushes: the host link carries requests and answers only, so
// this asks nexsim for what it queued ("host.push.poll") and hands each push to the plug-in as
// protocol data, as the host's connection does with what it receives. Main thread.
#pragma once

#include <chrono>
#include <functional>

#include "platform/host/host_services.h"
#include "sim/host_link.h"

namespace apps {

class PushPoller {
public:
    PushPoller(sim::RemoteBackend& backend, host::HostServices& host) : m_backend(backend), m_host(host) {}

    // Polls every 50 ms until `done` or `limit` (real time) passed; whether `done`.
    bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    void PollOnce();

    sim::RemoteBackend& m_backend;
    host::HostServices& m_host;
};

}  // namespace apps
