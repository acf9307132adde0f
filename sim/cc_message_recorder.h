// The back end's end of the host's CC messages ("host.cc": u64 device id big-endian, then the
// property bag in the host's bag form): each message's bag bytes are kept per device, in arrival
// order, and told to an observer. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/backend.h"

namespace sim {

inline constexpr const char* kCCMessageLinkCmd = "host.cc";

class CCMessageRecorder {
public:
    using Observer = std::function<void(uint64_t din, size_t bagBytes)>;
    explicit CCMessageRecorder(Backend& backend);
    void SetObserver(Observer observer);
    std::vector<std::vector<uint8_t>> MessagesTo(uint64_t din) const;
    size_t Count() const;

private:
    std::optional<CBIBuffer> Record(const SimRequest& request);

    mutable std::mutex m_mutex;
    Observer m_observer;
    std::map<uint64_t, std::vector<std::vector<uint8_t>>> m_mapMessages;
};

}  // namespace sim
