// The PC's figures that every video-quality report carries: CPU usage, memory load, the machine's
// cores, frequency and memory, the local DNS server, the host's proxy type and whether a connected
// wireless interface carries the traffic. Read from the system's files under the root of
// platform/base system_files.h (fixtures in tests); the CPU samples come through one seam, so tests
// script them instead of waiting. The machine figures are cached in atomics; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vqt {

// Cumulative CPU times in one unit; kernel time includes the idle time, as the usage formula expects.
struct CpuTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

class SystemSampler {
public:
    virtual ~SystemSampler() = default;
    virtual bool ReadCpuTimes(CpuTimes& out) = 0;
    // The wait between two samples; the system's sampler blocks its caller for that long.
    virtual void Pause(uint32_t ms) = 0;
};

// Null restores the system's sampler (/proc/stat, a real wait).
void SetSystemSampler(SystemSampler* sampler);
// The first line of /proc/stat; false when it is not one.
bool ParseProcStat(const std::string& text, CpuTimes& out);

// Up to five 100 ms passes until one gives a usage of at least 1 %, rounded half up and kept within
// 1 to 100; `percent` stays as the caller set it when none does. False when a sample fails.
bool GetCPUUsage(double& percent);
// Percent of physical memory in use (/proc/meminfo); false when it cannot be read.
bool GetMemUsage(uint32_t& load);
// Cores and MHz from the host, memory in MB from /proc/meminfo; each fetched while still 0.
void GetPCInfo(uint32_t& cores, uint32_t& mhz, uint32_t& memMb);
// The first IPv4 nameserver of /etc/resolv.conf; empty when there is none.
std::wstring GetLocalDns();
// The same as a number in host byte order; 0 when there is none.
uint32_t GetLocalDnsAddress();
// The host's proxy type ({CDFF14D5} slot 8); 0 without the service.
uint32_t GetProxyType();
// Whether the interface list could be read; `flag` becomes 1 when a wireless interface holds an
// IPv4 address and the default route, and is left alone otherwise.
bool IsWireless(uint32_t& flag);

}  // namespace vqt
