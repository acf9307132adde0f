// The back end's hello ("im_status.stat_hello") of the core's own TCP session: reads the hello
// body from the wire layout, records it, and answers {1: {1: error code}, 2: message, 3: interval}
// with the interval the test or nexsim set (none: field 3 left out), or not at all while silent.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"

namespace sim {

inline constexpr const char* kHelloCommand = "im_status.stat_hello";

// What one hello carried.
struct HelloRequest {
    uint32_t dwClientType = 0;
    CBIBuffer bufGuid;
    std::string strAppName;
    std::string strOsName;
    std::string strOsVersion;
    std::string strVersion;
    uint32_t dwOpenAppId = 0;
};

class HelloService {
public:
    // Registers the hello in `backend`.
    explicit HelloService(Backend& backend);

    // Field 3 of the answers (seconds); nothing leaves it out.
    void SetInterval(std::optional<uint32_t> seconds);
    // While silent, hellos are recorded and not answered.
    void SetSilent(bool silent);
    std::vector<HelloRequest> Hellos() const;
    // Called for each hello (its number from 1, whether it is answered), outside the lock.
    void SetObserver(std::function<void(size_t, const HelloRequest&, bool)> observer);

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);

    mutable std::mutex m_mutex;
    std::optional<uint32_t> m_interval;
    bool m_bSilent = false;
    std::vector<HelloRequest> m_vecHellos;
    std::function<void(size_t, const HelloRequest&, bool)> m_observer;
};

}  // namespace sim
