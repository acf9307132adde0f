// The host's ear for the account's pushes: the host link carries requests and answers only, so
// this asks nexsim for what it queued ("host.push.poll") and hands each push to the plug-in as
// protocol data on the host's main loop, as the host's connection does with what it receives; the
// account's system data ("host.sysdata.poll") goes the same way, and its buddy messages
// ("host.buddy.poll") into its buddy chats.
// Driven from the program's own thread.
#pragma once

#include <chrono>
#include <functional>

#include "platform/host/host_services.h"
#include "sim/host_link.h"

namespace apps {

class PushPoller {
public:
    PushPoller(sim::RemoteBackend& backend, host::HostServices& host) : m_backend(backend), m_host(host) {}

    // Polls every 50 ms until `done` or `deadline` (real time; a poll's round trip ends by it too);
    // whether `done`.
    bool PollUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

private:
    void PollOnce(std::chrono::steady_clock::time_point deadline);

    sim::RemoteBackend& m_backend;
    host::HostServices& m_host;
};

}  // namespace apps
