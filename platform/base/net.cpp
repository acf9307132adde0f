/*
 * Finds the machine's IPv4 address and converts addresses between text and numbers. The system
 * calls work in network byte order, so each function swaps at its own edge and callers see host
 * order only. An override, shared by all threads under a mutex, takes precedence over the
 * interface list.
 */
#include "platform/base/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <mutex>

namespace {

std::mutex g_mutex;
// Optional rather than a plain number, because 0 is itself an answer that can be set.
std::optional<uint32_t> g_override;

}  // namespace

namespace vx {

void SetLocalIpOverride(std::optional<uint32_t> ip) {
    std::lock_guard lock(g_mutex);
    g_override = ip;
}

}  // namespace vx

bool vxnet_init() { return true; }

uint32_t vxnet_getwanip() { return 0; }

uint32_t vxnet_getlocalip(int /*kind*/) {
    {
        // The lock covers only the override and is released before the system is asked for its
        // interfaces.
        std::lock_guard lock(g_mutex);
        if (g_override) return *g_override;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    uint32_t ip = 0;
    for (const ifaddrs* it = list; it && ip == 0; it = it->ifa_next) {
        // An interface without an address has a null ifa_addr, so the null test must come before
        // the family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        ip = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    }
    ::freeifaddrs(list);
    return ip;
}

std::string vxnet_iptostr(uint32_t ip) {
    in_addr addr{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

uint32_t vxnet_strtoip(const char* text) {
    in_addr addr{};
    if (!text || ::inet_pton(AF_INET, text, &addr) != 1) return 0;
    return ntohl(addr.s_addr);
}
