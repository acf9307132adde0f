// The host's ear for the account's pushes: the host link carries requests and answers only, so
// this asks nexsim for what it queued ("host.push.poll") and hands each push to the plug-in as
// protocol data on the host's main loop, as the host's connection does with what it receives; the
// account's system data ("host.sysdata.poll") goes the same way, and its buddy messages
// ("host.buddy.poll") into its buddy chats.
// The pushes of an answer go to the main loop a few at a time, the next ones only once the main
// loop has handled those before them, and nexsim is asked for more only once the whole answer went:
// a burst waits in nexsim's queue instead of in the main loop's, where each push would soon hold
// its message, its notice and its history lookups.
// Driven from the program's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/host/host_services.h"
#include "sim/host_link.h"

namespace apps {

class PushPoller {
public:
    // A request to nexsim and the time by which its answer must be there.
    using Link = std::function<std::optional<CBIBuffer>(const sim::SimRequest&, std::chrono::steady_clock::time_point)>;
    // How many pushes go to the main loop at a time.
    static constexpr size_t kPushesPerHandOver = 64;

    PushPoller(sim::RemoteBackend& backend, host::HostServices& host);
    PushPoller(Link link, host::HostServices& host) : m_link(std::move(link)), m_host(host) {}

    // Polls until `done` or `deadline` (real time; a poll's round trip ends by it too): at once
    // again while pushes are on their way, once the main loop has handled those handed over, else
    // every 50 ms; whether `done`.
    bool PollUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // One round without waiting: the next pushes to the main loop once it has handled those handed
    // over before (nexsim asked for more when none of its last answer is left), then the system data
    // and the buddy messages. Whether pushes are still on their way.
    bool PollOnce(std::chrono::steady_clock::time_point deadline);

private:
    void HandOver();

    const Link m_link;
    host::HostServices& m_host;
    std::deque<std::pair<uint16_t, CBIBuffer>> m_waiting;  // of nexsim's last answer, not handed over yet
    // Set on the main loop once it has run the pushes handed over last.
    std::shared_ptr<std::atomic<bool>> m_handled = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace apps
