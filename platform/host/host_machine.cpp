#include "platform/host/host_machine.h"

#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "platform/base/system_files.h"
#include "platform/host/host_system_info.h"

namespace {

// The kB value of a /proc/meminfo key, in bytes.
std::optional<uint64_t> MemInfoBytes(const std::string& meminfo, const char* key) {
    std::istringstream lines(meminfo);
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream value(line.substr(prefix.size()));
        uint64_t kb = 0;
        if (!(value >> kb) || kb > (UINT64_MAX >> 10)) return std::nullopt;
        return kb << 10;
    }
    return std::nullopt;
}

}  // namespace

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return false;
    const std::optional<std::string> meminfo = vx::ReadSystemFile("/proc/meminfo");
    const std::optional<uint64_t> total = meminfo ? MemInfoBytes(*meminfo, "MemTotal") : std::nullopt;
    const std::optional<uint64_t> avail = meminfo ? MemInfoBytes(*meminfo, "MemAvailable") : std::nullopt;
    if (!total || !avail || *total == 0 || *avail > *total) return false;
    status->ullTotalPhys = *total;
    status->ullAvailPhys = *avail;
    status->dwMemoryLoad = static_cast<uint32_t>((*total - *avail) * 100 / *total);
    status->ullTotalPageFile = status->ullAvailPageFile = 0;
    status->ullTotalVirtual = status->ullAvailVirtual = 1ull << 47;
    status->ullAvailExtendedVirtual = 0;
    return true;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = 4096;
    info->dwAllocationGranularity = 65536;
    const uint32_t cores = Util::Misc::GetCPUCores();
    info->dwNumberOfProcessors = cores ? cores : 1;
}

namespace Version {
BOOL GetVersionExW(OSVERSIONINFOW* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return false;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = 2;
    info->szCSDVersion[0] = L'\0';
    return true;
}
}  // namespace Version
