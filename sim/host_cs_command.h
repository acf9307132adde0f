// The host's CS command 985 as the back end reads it: the host's CS service sends each request bag
// as one link request of the command "host.cs.985" (encoding in README.md); the back end unwraps the
// core's request (service command, sequence word, "bytes_body") and runs it through its own table,
// then wraps the answer: "int32_ret" 0 with the reply body, nothing when the inner request got no
// answer, or "int32_ret" -1 without body for a request it cannot read. A service command whose
// "<command>#int32_ret" handler answers a non-zero big-endian i32 is answered with that result and
// no body instead (how the back end refuses a request). Written from the encoding,
// not with the host's encoder. Thread-safe as the back end is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"

namespace sim {

inline constexpr const char* kHostCSLinkCmd = "host.cs.985";
inline constexpr const char* kHostCSRetSuffix = "#int32_ret";

// Registers the command in `backend`, whose table also answers the unwrapped requests.
void AddHostCSCommand(Backend& backend);

// The host CS service's link to `backend`: one round trip of an encoded request under its link
// command ("host.cs.<command>", the command also the sequence word).
std::function<std::optional<std::vector<uint8_t>>(const std::string&, const std::vector<uint8_t>&)> HostCSLink(
    IBackend& backend);

}  // namespace sim
