// nexsim's controls for a scripted session: link requests with which the host side asks a
// simulated device to act now, while the host's windows are open. "sim.device.send_text", body
// "<device id> <text>" (UTF-8): the device sends the text to the account as a text message. The
// answer is empty; a body that names no device gets none. Both ends are here. Any thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "sim/backend.h"

namespace sim {

inline constexpr const char* kDeviceSendsTextCmd = "sim.device.send_text";

inline SimRequest DeviceSendsTextRequest(uint64_t din, const std::string& text) {
    SimRequest request;
    request.strServiceCmd = kDeviceSendsTextCmd;
    const std::string body = std::to_string(din) + " " + text;
    request.bufBody = CBIBuffer(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return request;
}

// The device and text of such a request; nothing when the body does not start with a device id.
inline std::optional<std::pair<uint64_t, std::string>> ReadDeviceSendsText(const SimRequest& request) {
    const std::string body(reinterpret_cast<const char*>(request.bufBody.GetBuffer()), request.bufBody.GetSize());
    const size_t space = body.find(' ');
    if (space == 0 || space == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const uint64_t din = std::strtoull(body.c_str(), &end, 10);
    if (end != body.c_str() + space || din == 0) return std::nullopt;
    return std::make_pair(din, body.substr(space + 1));
}

}  // namespace sim
