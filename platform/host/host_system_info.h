// The host's figures of the machine it runs on, read from the system's files (platform/base
// system_files.h, so tests give fixtures): the number of CPU cores, the CPU frequency, the physical
// memory and the operating system's name. A figure that cannot be read is 0 (an empty name). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Util::Misc {

// The online CPUs of /sys/devices/system/cpu/online ("0-3,6").
uint32_t GetCPUCores();
// MHz: the first CPU's highest frequency (cpufreq, kHz), else the first "cpu MHz" of /proc/cpuinfo.
uint32_t GetCPUFrequency();
// Bytes: "MemTotal" of /proc/meminfo.
uint64_t GetPhysicalMemory();
// PRETTY_NAME of /etc/os-release, else its NAME.
std::wstring GetOSName();

}  // namespace Util::Misc
