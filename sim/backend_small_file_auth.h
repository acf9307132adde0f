// The back end's small-file authorisation ("ConfigPushSvc.RTOSReq"): reads {1: 1, 2: tiny id in
// decimal, 3: 10005} by hand and answers {1: 0, 2: 1, 3: "sim", 4-6: 0, 7: 127.0.0.1 in network
// order, 8-12: 0, 13: a fresh key of the small-file server, 14: life time in seconds}, which points
// the client at the loopback server. It can answer an error, answer bytes that do not parse, or
// stay silent. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/backend.h"
#include "sim/small_file_server.h"

namespace sim {

inline constexpr const char* kSmallFileAuthCommand = "ConfigPushSvc.RTOSReq";

class SmallFileAuthService {
public:
    enum class Answer { kGood, kSilent, kError, kUnreadable };
    // The error field 1 carries with Answer::kError.
    static constexpr uint32_t kError = 0x1F4;

    SmallFileAuthService(Backend& backend, SmallFileServer& server);

    void SetLifeTime(uint32_t seconds);
    void SetAnswer(Answer answer);
    // Tiny ids (field 2) of the well-formed requests in arrival order.
    std::vector<std::string> Requests() const;
    uint32_t GetMalformedCount() const;

private:
    std::optional<CBIBuffer> Handle(const SimRequest& request);

    SmallFileServer& m_server;
    mutable std::mutex m_mutex;
    uint32_t m_dwLifeTime = 3600;
    Answer m_answer = Answer::kGood;
    std::vector<std::string> m_vecRequests;
    uint32_t m_dwMalformed = 0;
};

}  // namespace sim
