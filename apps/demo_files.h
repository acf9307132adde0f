// The generated files the demo moves between nexhost and nexsim's file device: name, size and
// contents are known to both ends, so the receiver can check what arrived without being told.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace apps {

struct DemoFile {
    const char* name;
    uint64_t size;
    uint32_t seed;

    // A pattern that differs at every offset of the first few MiB and between seeds, so a block
    // written at the wrong offset or a mixed-up file shows in the digest.
    std::string Bytes() const {
        std::string bytes(size, '\0');
        for (uint64_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * (13 + 2 * seed) + i / 4093 + seed);
        return bytes;
    }
    // Writes the file into `folder`; its path, or empty when it cannot be written.
    std::string WriteInto(const std::string& folder) const {
        const std::string path = folder + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << Bytes();
        return out.flush() ? path : std::string();
    }
};

// Large enough that each transfer reports progress several times.
inline constexpr DemoFile kHostDemoFile{"from-host.bin", 4 << 20, 1};
inline constexpr DemoFile kDeviceDemoFile{"from-device.bin", 3 << 20, 2};

// nexsim's file-capable device of account 10001.
inline constexpr uint64_t kFileDeviceDin = 9100000003ULL;

}  // namespace apps
