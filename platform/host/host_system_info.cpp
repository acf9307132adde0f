/*
 * Turns small text files of the Linux kernel and the distribution into plain figures. Each getter
 * reads its file afresh, picks out the field it wants and, for the numeric ones, hands the digits
 * to one bounded parser. Nothing is cached or shared between calls, so they need no order.
 */
#include "platform/host/host_system_info.h"

#include <cstdlib>
#include <sstream>

#include "platform/base/system_files.h"
#include "platform/host/mv_string.h"

namespace Util::Misc {
namespace {

// A decimal number at the start of `text`; nothing read gives 0.
uint64_t Number(const std::string& text, size_t& pos) {
    uint64_t v = 0;
    // The bound stops reading once v reaches 2^40, so v stays below about 1.1e13 and the later
    // multiplication by 1024 fits in 64 bits.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && v < (1ull << 40))
        v = v * 10 + static_cast<uint64_t>(text[pos++] - '0');
    return v;
}

}  // namespace

uint32_t GetCPUCores() {
    const std::optional<std::string> online = vx::ReadSystemFile("/sys/devices/system/cpu/online");
    if (!online) return 0;
    uint64_t count = 0;
    size_t pos = 0;
    while (pos < online->size() && online->at(pos) >= '0' && online->at(pos) <= '9') {
        const uint64_t first = Number(*online, pos);
        uint64_t last = first;
        if (pos < online->size() && online->at(pos) == '-') last = Number(*online, ++pos);
        if (last < first) return 0;
        // Ranges include both ends: "0-3,6" adds 4 and then 1, giving 5.
        count += last - first + 1;
        if (pos >= online->size() || online->at(pos) != ',') break;
        ++pos;
    }
    return count > UINT32_MAX ? 0 : static_cast<uint32_t>(count);
}

uint64_t GetPhysicalMemory() {
    const std::optional<std::string> info = vx::ReadSystemFile("/proc/meminfo");
    const size_t at = info ? info->find("MemTotal:") : std::string::npos;
    if (at == std::string::npos) return 0;
    size_t pos = info->find_first_of("0123456789", at);
    if (pos == std::string::npos) return 0;
    return Number(*info, pos) * 1024;  // kB
}

uint32_t GetCPUFrequency() {
    if (const auto khz = vx::ReadSystemFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
        size_t pos = 0;
        // 3600000 kHz gives 3600. A result of 0, from an empty file or a value under 1000, falls
        // through to /proc/cpuinfo.
        if (const uint64_t v = Number(*khz, pos) / 1000) return static_cast<uint32_t>(v);
    }
    const std::optional<std::string> cpuinfo = vx::ReadSystemFile("/proc/cpuinfo");
    if (!cpuinfo) return 0;
    std::istringstream lines(*cpuinfo);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        size_t pos = line.find(':');
        if (pos == std::string::npos) return 0;
        pos = line.find_first_not_of(' ', pos + 1);
        // Number stops at the decimal point, so "2400.123" gives 2400.
        return pos == std::string::npos ? 0 : static_cast<uint32_t>(Number(line, pos));
    }
    return 0;
}

std::wstring GetOSName() {
    const std::optional<std::string> release = vx::ReadSystemFile("/etc/os-release");
    if (!release) return {};
    std::string name, pretty;
    std::istringstream lines(*release);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // Quotes go only as a matching pair; the size test keeps a lone quote from counting as
        // both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The whole key is compared, so a PRETTY_NAME line does not also count as NAME.
        if (line.compare(0, eq, "PRETTY_NAME") == 0) pretty = value;
        if (line.compare(0, eq, "NAME") == 0) name = value;
    }
    return Util::Convert::Utf8ToWS(pretty.empty() ? name : pretty);
}

}  // namespace Util::Misc
