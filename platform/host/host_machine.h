// The machine as the plug-in's system calls of its original platform see it: physical memory
// (/proc/meminfo under the system root of platform/base system_files.h, so tests give fixtures),
// the processors (the host's online CPU count) and the system's version. The stand-in always
// reports a 64-bit system of version 6.1, so every "Vista and later" and 64-bit branch is taken and
// none for the older system. Any thread.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

struct MEMORYSTATUSEX {
    uint32_t dwLength;  // sizeof(MEMORYSTATUSEX), set by the caller
    uint32_t dwMemoryLoad;
    uint64_t ullTotalPhys;
    uint64_t ullAvailPhys;
    uint64_t ullTotalPageFile;
    uint64_t ullAvailPageFile;
    uint64_t ullTotalVirtual;
    uint64_t ullAvailVirtual;
    uint64_t ullAvailExtendedVirtual;
};

struct SYSTEM_INFO {
    uint16_t wProcessorArchitecture;
    uint16_t wReserved;
    uint32_t dwPageSize;
    void* lpMinimumApplicationAddress;
    void* lpMaximumApplicationAddress;
    uintptr_t dwActiveProcessorMask;
    uint32_t dwNumberOfProcessors;
    uint32_t dwProcessorType;
    uint32_t dwAllocationGranularity;
    uint16_t wProcessorLevel;
    uint16_t wProcessorRevision;
};

inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct OSVERSIONINFOW {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    wchar_t szCSDVersion[128];
};

// Total and available memory from MemTotal and MemAvailable, the load as the percentage in use;
// false when dwLength is not the record's size or the figures cannot be read.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
// Architecture 9 (x64) with the online CPUs as the processor count (at least 1) and 4096-byte pages.
void GetNativeSystemInfo(SYSTEM_INFO* info);

namespace Version {
// 6.1, build 7601, platform 2; false when the record's size field is wrong.
BOOL GetVersionExW(OSVERSIONINFOW* info);
}  // namespace Version
