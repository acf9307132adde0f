// Network helpers of the base library. IPv4 addresses are u32 in host byte order: 127.0.0.1 is
// 0x7F000001, the same number vxnet_strtoip gives for "127.0.0.1" and vxnet_iptostr prints.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Prepares the network layer; nothing needs preparing on this platform, so always true.
bool vxnet_init();
// The first up, non-loopback IPv4 address of the machine, 0 when there is none. Callers pass 0
// or 1 for `kind`; both give that address, the only kind this platform distinguishes.
uint32_t vxnet_getlocalip(int kind = 0);
// The machine's public address as the outside sees it. Learning it needs a peer to ask, which this
// platform does not have: always 0 (unknown).
uint32_t vxnet_getwanip();
// Dotted text, e.g. "192.168.1.20".
std::string vxnet_iptostr(uint32_t ip);
// Parses dotted text of exactly four decimal parts; 0 on anything else (or null).
uint32_t vxnet_strtoip(const char* text);

namespace vx {

// Makes vxnet_getlocalip answer `ip` (tests put LAN code on 127.0.0.1); nullopt restores the
// real lookup.
void SetLocalIpOverride(std::optional<uint32_t> ip);

}  // namespace vx
