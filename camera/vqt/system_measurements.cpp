/*
 * Reads machine figures for the test report: processor and memory load, hardware data, the DNS
 * server, the proxy type and whether the network is wireless. Most come from Linux system files or
 * host calls at the time of the call; the hardware figures are cached. Processor load needs two
 * readings some time apart, taken through a replaceable sampler. Several functions leave their
 * output argument untouched when they find nothing, so callers must set it first.
 */
#include "camera/vqt/system_measurements.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/system_files.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_system_info.h"
#include "platform/host/mv_string.h"
#include "platform/host/proxy_settings_service.h"
#include "plugin/host_context.h"

namespace vqt {
namespace {

constexpr uint32_t kSamplePauseMs = 100;
// With the pause above, GetCPUUsage spends about 500 ms at most in pauses.
constexpr int kSamplePasses = 5;
constexpr GUID kProxySettingsService = com::MakeGuid("{CDFF14D5-A8C0-4E5F-AF15-567654C0DD5C}");

class ProcStatSampler final : public SystemSampler {
public:
    bool ReadCpuTimes(CpuTimes& out) override {
        const std::optional<std::string> stat = vx::ReadSystemFile("/proc/stat");
        return stat && ParseProcStat(*stat, out);
    }
    void Pause(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Built in static storage and never destroyed: a CPU sample thread still pausing when the process
// exits reads it. (Not on the heap either: the module may be unloaded.)
SystemSampler* ProcStat() {
    alignas(ProcStatSampler) static unsigned char storage[sizeof(ProcStatSampler)];
    // The language runs this initialiser once, even when several threads arrive together.
    static SystemSampler* const sampler = new (storage) ProcStatSampler;
    return sampler;
}
// Never null, because SetSystemSampler puts the default back when given null.
std::atomic<SystemSampler*> g_sampler{ProcStat()};

// 0 means not known yet, so a failed reading is tried again on the next call.
std::atomic<uint32_t> s_cores{0}, s_mhz{0}, s_memMb{0};

// The addresses keep the byte order of the file, which does no harm as they are only compared with
// 0.
struct Route {
    std::string iface;
    uint32_t destination;
    uint32_t gateway;
};

// The rows of /proc/net/route; nothing when the file cannot be read.
std::optional<std::vector<Route>> ReadRoutes() {
    const std::optional<std::string> text = vx::ReadSystemFile("/proc/net/route");
    if (!text) return std::nullopt;
    std::vector<Route> routes;
    std::istringstream lines(*text);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Route r{};
        std::string destination, gateway;
        if (!(fields >> r.iface >> destination >> gateway)) continue;
        // stoul throws on text that is not hexadecimal or is too large; such a row is skipped and
        // the rest still count.
        try {
            r.destination = static_cast<uint32_t>(std::stoul(destination, nullptr, 16));
            r.gateway = static_cast<uint32_t>(std::stoul(gateway, nullptr, 16));
        } catch (const std::exception&) {
            continue;
        }
        routes.push_back(std::move(r));
    }
    return routes;
}

}  // namespace

// The sampler is not owned and must outlive any GetCPUUsage call that has already picked it up.
void SetSystemSampler(SystemSampler* sampler) { g_sampler.store(sampler ? sampler : ProcStat()); }

// Takes the first line, the sum over all processors; a name such as cpu0 is rejected. Kernel time
// includes idle time, so kernel plus user is the whole. For "cpu 100 0 50 800 50" user is 100,
// idle 850 and kernel 900, a total of 1000.
bool ParseProcStat(const std::string& text, CpuTimes& out) {
    std::istringstream line(text.substr(0, text.find('\n')));
    std::string name;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(line >> name >> user >> nice >> system >> idle) || name != "cpu") return false;
    line >> iowait >> irq >> softirq >> steal;  // older kernels stop before these
    out.idle = idle + iowait;
    out.kernel = system + irq + softirq + steal + out.idle;
    out.user = user + nice;
    return true;
}

// Compares neighbouring readings until one pair shows a load that does not round to 0. If none of
// the passes does, percent keeps the caller's value, subject to the clamps at the end. False means
// a reading failed.
bool GetCPUUsage(double& percent) {
    SystemSampler& sampler = *g_sampler.load();
    CpuTimes first;
    if (!sampler.ReadCpuTimes(first)) return false;
    for (int pass = 0; pass < kSamplePasses; ++pass) {
        sampler.Pause(kSamplePauseMs);
        CpuTimes second;
        if (!sampler.ReadCpuTimes(second)) return false;
        const double total = static_cast<double>(second.kernel - first.kernel) + static_cast<double>(second.user - first.user);
        const double busy = total - static_cast<double>(second.idle - first.idle);
        // The half rounds for a caller that drops the fraction: 10 busy ticks of 40 give 25.5, so
        // 25. No progress at all gives 0 and avoids a division by zero.
        const double p = total > 0 ? busy / total * 100 + 0.5 : 0;
        if (static_cast<int64_t>(p) != 0) {
            percent = p;
            break;
        }
        first = second;
    }
    // Needed for a full load, where the added half gives 100.5.
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 1;
    return true;
}

bool GetMemUsage(uint32_t& load) {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx expects the caller to fill in the structure's size.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return false;
    load = status.dwMemoryLoad;
    return true;
}

// Threads calling this together may both do the first reading, which costs time but stores the
// same kind of value. The shift by 20 turns bytes into MiB: 8589934592 becomes 8192.
void GetPCInfo(uint32_t& cores, uint32_t& mhz, uint32_t& memMb) {
    if (s_cores.load() == 0) s_cores.store(Util::Misc::GetCPUCores());
    if (s_mhz.load() == 0) s_mhz.store(Util::Misc::GetCPUFrequency());
    if (s_memMb.load() == 0) {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof(status);
        if (GlobalMemoryStatusEx(&status) && (status.ullTotalPhys >> 20) <= UINT32_MAX)
            s_memMb.store(static_cast<uint32_t>(status.ullTotalPhys >> 20));
    }
    cores = s_cores.load();
    mhz = s_mhz.load();
    memMb = s_memMb.load();
}

std::wstring GetLocalDns() {
    const std::optional<std::string> resolv = vx::ReadSystemFile("/etc/resolv.conf");
    if (!resolv) return {};
    std::istringstream lines(*resolv);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string keyword, address;
        if (!(fields >> keyword >> address) || keyword != "nameserver") continue;
        in_addr parsed{};
        // The first IPv4 name server wins; an IPv6 entry fails the parse and the search goes on.
        if (inet_pton(AF_INET, address.c_str(), &parsed) == 1) return Util::Convert::Utf8ToWS(address);
    }
    return {};
}

uint32_t GetProxyType() {
    CComPtr<IProxySettingsService> service;
    if (!plugin::QueryHostService(kProxySettingsService, service) || !service) return 0;
    // Stays 0, the same answer as without the service, if the call does not write it.
    uint8_t type = 0;
    service->GetProxyType(&type, 0, 0);
    return type;
}

// The return value tells whether the routes and interfaces could be read, not whether a wireless
// one was found. That is in flag, which is set to 1 on a match and otherwise left alone.
bool IsWireless(uint32_t& flag) {
    const std::optional<std::vector<Route>> routes = ReadRoutes();
    std::error_code ec;
    std::filesystem::directory_iterator it(vx::SystemPath("/sys/class/net"), ec);
    if (!routes || ec) return false;
    std::set<std::string> names;  // in name order, so the walk does not depend on the directory's
    for (const auto& entry : it) names.insert(entry.path().filename().string());
    for (const std::string& name : names) {
        const std::string dir = vx::SystemPath("/sys/class/net/" + name);
        const bool wireless = std::filesystem::exists(dir + "/wireless", ec) ||
                              std::filesystem::exists(dir + "/phy80211", ec);
        bool hasAddress = false, hasDefaultRoute = false;
        for (const Route& r : *routes) {
            if (r.iface != name) continue;
            // Destination 0 with a gateway is the default route. An interface needs this and a
            // subnet route, so a wireless card that is present but not in use does not count.
            if (r.destination == 0 && r.gateway != 0) hasDefaultRoute = true;
            if (r.destination != 0 && r.gateway == 0) hasAddress = true;  // its own subnet
        }
        if (wireless && hasAddress && hasDefaultRoute) {
            flag = 1;
            break;
        }
    }
    return true;
}

uint32_t GetLocalDnsAddress() {
    in_addr addr{};
    // Without an IPv4 name server the parse fails and the result is 0; otherwise the address is in
    // host order.
    if (inet_pton(AF_INET, Util::Convert::Utf8FromWS(GetLocalDns()).c_str(), &addr) != 1) return 0;
    return ntohl(addr.s_addr);
}

}  // namespace vqt
