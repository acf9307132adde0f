// Keeps a line that outsiders can make the system repeat (a refused request, a failed accept) to
// at most one per interval for each key, such as a peer's address, and counts the lines held back
// so the next one can say how many there were. Times come from the injectable clock.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vx {

class LogThrottle {
public:
    // At most `maxKeys` keys are tracked; keys beyond them share one entry.
    explicit LogThrottle(uint64_t intervalMs = 1000, size_t maxKeys = 1024);

    // Whether the line for `key` goes out now; when it does, `held` is the number of lines for
    // the key held back since the last one that went out.
    bool Allow(const std::string& key, uint64_t& held);

private:
    struct Entry {
        uint64_t startMs = 0;
        uint64_t held = 0;
    };

    const uint64_t m_intervalMs;
    const size_t m_maxKeys;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

}  // namespace vx
