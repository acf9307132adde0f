// The large file the transfer and hashing benchmarks share: random bytes from a fixed seed, written
// once under $NEX_BENCH_DIR (default the system's temporary folder) and read through once, so that
// every contender finds it warm in the page cache.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace nexbench {

inline std::string BenchDir() {
    const char* dir = std::getenv("NEX_BENCH_DIR");
    return (dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()).string();
}

// The path of `name` in the bench folder, `bytes` long; a file of another length is written anew.
inline std::string WarmFile(const std::string& name, uint64_t bytes, uint64_t seed) {
    const std::string path = (std::filesystem::path(BenchDir()) / name).string();
    std::vector<uint64_t> chunk(1 << 17);
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != bytes) {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        std::mt19937_64 rng(seed);
        for (uint64_t done = 0; done < bytes; done += chunk.size() * 8) {
            for (auto& w : chunk) w = rng();
            const uint64_t n = std::min<uint64_t>(chunk.size() * 8, bytes - done);
            if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
        }
        ::close(fd);
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    while (fd >= 0 && ::read(fd, chunk.data(), chunk.size() * 8) > 0) {
    }
    if (fd >= 0) ::close(fd);
    return path;
}

}  // namespace nexbench
