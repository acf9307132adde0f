/*
 * Lets a key's line out once its interval is over and counts the refusals in between. Allow finds
 * the key's entry, makes room when the table is full, then decides on that entry, all under one
 * lock.
 */
#include "platform/base/log_throttle.h"

#include "platform/base/clock.h"

namespace vx {

LogThrottle::LogThrottle(uint64_t intervalMs, size_t maxKeys)
    : m_intervalMs(intervalMs), m_maxKeys(maxKeys) {}

bool LogThrottle::Allow(const std::string& key, uint64_t& held) {
    const uint64_t now = GetClock().MonotonicMs();
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_maxKeys) {
            // Keys whose interval is over and that held nothing back have nothing left to say.
            std::erase_if(m_entries, [&](const auto& e) {
                return e.second.held == 0 && now - e.second.startMs >= m_intervalMs;
            });
        }
        // With the table still full after the sweep, the new key falls back to the shared entry.
        const std::string slot = m_entries.size() < m_maxKeys ? key : std::string();
        // A start one interval back lets a new entry's first line out at once. Unsigned wrap does
        // no harm: at now 200 with interval 1000, now - startMs still gives 1000. A shared entry
        // that exists already is left as it is.
        it = m_entries.try_emplace(slot, Entry{now - m_intervalMs, 0}).first;
    }
    Entry& e = it->second;
    if (now - e.startMs < m_intervalMs) {
        ++e.held;
        return false;
    }
    held = e.held;
    e = Entry{now, 0};
    return true;
}

}  // namespace vx
