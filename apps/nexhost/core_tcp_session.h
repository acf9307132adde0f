// The session over the core's own TCP channel. The plug-in's engine always signs in over the host's
// connection, as the real host has it; to show the core's TCP channel with its SSO frames and hellos,
// nexhost --tcp drives the core's flat API directly, without the plug-in.
#pragma once

#include <cstdint>
#include <string>

namespace apps {

// Signs `account` in to nexsim's SSO port `tcpPort`, prints every event the core reports, stays
// `stayMs` after a successful login so hellos go back and forth, and returns the process's exit code.
int RunCoreTcpSession(const std::string& address, uint16_t tcpPort, uint64_t account, const std::string& dataDir,
                      uint64_t waitMs, uint64_t stayMs);

}  // namespace apps
