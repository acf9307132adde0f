#include "apps/nexhost/live_script_host.h"

#include <chrono>
#include <thread>

#include "sim/sim_control.h"

namespace apps {
namespace {
constexpr auto kPass = std::chrono::milliseconds(50);
}  // namespace

void LiveScriptHost::Pass() {
    m_poller.PollUntil([] { return true; }, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::this_thread::sleep_for(kPass);
}

bool LiveScriptHost::DeviceSends(uint64_t din, const std::string& text) {
    return m_backend.Handle(sim::DeviceSendsTextRequest(din, text),
                            std::chrono::steady_clock::now() + std::chrono::seconds(5))
        .has_value();
}

}  // namespace apps
