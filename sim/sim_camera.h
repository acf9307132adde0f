// A simulated camera behind "im_msg.device_sharp": it reads the sharp request (device id 1.1.2.2.2,
// the sender's tiny id 1.1.2.2.1, payload 1.2.2), answers the AV engine's signalling records (the
// layout in sim/README.md, read and written here by hand) and replies {1 {1 result}, 2 payload}.
// It takes an OPEN only from an account bound to it; cues make it silent (no answer) or refusing.
// Requests for other devices get result 1 and no payload. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/backend.h"

namespace sim {

class SimCamera {
public:
    enum class Cue { kNormal, kSilent, kRefusing };
    struct Open {
        uint64_t u64SenderTinyId = 0;  // the request's
        uint64_t u64TinyId = 0;        // the OPEN's
        uint32_t dwPeerId = 0;
        bool operator==(const Open&) const = default;
    };

    SimCamera(Backend& backend, uint64_t din);

    void Bind(uint64_t tinyId);
    void SetCue(Cue cue);
    // The media endpoint the OPEN reply names.
    void SetMedia(std::string host, uint16_t port);
    std::vector<Open> Opens() const;
    uint32_t Requests() const;

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);
    // The signalling answer to `payload` from `tinyId`; nullopt: the camera stays silent.
    std::optional<std::string> Answer(uint64_t tinyId, const std::string& payload, uint32_t& result);

    const uint64_t m_u64Din;
    mutable std::mutex m_mutex;
    std::set<uint64_t> m_bound;
    Cue m_cue = Cue::kNormal;
    std::string m_strMediaHost = "127.0.0.1";
    uint16_t m_wMediaPort = 0;
    std::vector<Open> m_opens;
    uint32_t m_dwRequests = 0;
};

}  // namespace sim
