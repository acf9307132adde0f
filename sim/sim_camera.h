// A simulated camera behind "im_msg.device_sharp": it reads the sharp request (device id 1.1.2.2.2,
// the sender's tiny id 1.1.2.2.1, payload 1.2.2), answers the AV engine's signalling records (the
// layout in sim/README.md, read and written here by hand) and replies {1 {1 result}, 2 payload}.
// It takes an OPEN only from an account bound to it; cues make it silent (no answer) or refusing.
// Requests for other devices get result 1 and no payload. An accepted OPEN names the camera's media
// endpoint (sim_camera_media.h) and a fresh token, which admits one connection of that peer within
// 10 s; the connection then gets the fixture's units and audio frames, shaped by the cue.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/sim_camera_fixture.h"
#include "sim/sim_camera_media.h"

namespace sim {

class SimCamera {
public:
    enum class Cue {
        kNormal,     // the fixture, then nothing more
        kSilent,     // no signalling answer
        kRefusing,   // signalling result 5
        kClosing,    // the fixture, then the end frame
        kQuiet,      // admits the media connection and sends nothing
        kRotated,    // the values say 90 degrees
        kResized,    // the fixture, then the second fixture's units
        kOversized,  // one video frame of 2 MiB + 1
    };
    static constexpr uint64_t kTokenLifeMs = 10000;
    struct Open {
        uint64_t u64SenderTinyId = 0;  // the request's
        uint64_t u64TinyId = 0;        // the OPEN's
        uint32_t dwPeerId = 0;
        bool operator==(const Open&) const = default;
    };

    SimCamera(Backend& backend, uint64_t din);

    void Bind(uint64_t tinyId);
    void SetCue(Cue cue);
    // The media endpoint the OPEN reply names (by default the camera's own).
    void SetMedia(std::string host, uint16_t port);
    void SetFixture(CameraFixture fixture, std::optional<CameraFixture> second = std::nullopt);
    SimCameraMedia& Media() { return m_media; }
    std::vector<Open> Opens() const;
    uint32_t Requests() const;

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);
    // The signalling answer to `payload` from `tinyId`; nullopt: the camera stays silent.
    std::optional<std::string> Answer(uint64_t tinyId, const std::string& payload, uint32_t& result);
    std::optional<std::vector<SimMediaFrame>> Admit(const std::string& token, uint32_t peerId);
    std::vector<SimMediaFrame> PlanLocked() const;

    struct Issued {
        uint32_t dwPeerId;
        uint64_t u64IssuedMs;
    };

    const uint64_t m_u64Din;
    mutable std::mutex m_mutex;
    std::set<uint64_t> m_bound;
    Cue m_cue = Cue::kNormal;
    std::string m_strMediaHost = "127.0.0.1";
    uint16_t m_wMediaPort = 0;
    std::vector<Open> m_opens;
    uint32_t m_dwRequests = 0;
    std::map<std::string, Issued> m_tokens;  // token → whom it admits, until used
    std::optional<CameraFixture> m_fixture;
    std::optional<CameraFixture> m_second;
    SimCameraMedia m_media;  // last: it calls Admit from its thread until destroyed
};

}  // namespace sim
