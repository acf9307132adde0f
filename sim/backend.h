// The simulated device back end: a table from service command to handler. A handler gets one
// request as the client's channel carried it and answers with the reply body, or with nothing
// (no answer). Later features add their commands to the table. Thread-safe: handlers may be set
// from the test while the fake host channel's thread runs requests (handlers run unlocked).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/buffer.h"

namespace sim {

struct SimRequest {
    std::string strServiceCmd;
    uint32_t dwSeqWord = 0;
    CBIBuffer bufBody;  // a CS packet or a protobuf body, unframed
};

// What answers the host's requests: the back end in this process, or one reached over a link.
class IBackend {
public:
    virtual ~IBackend() = default;
    // The reply body, or nothing (no answer).
    virtual std::optional<CBIBuffer> Handle(const SimRequest& request) = 0;
};

class Backend : public IBackend {
public:
    using Handler = std::function<std::optional<CBIBuffer>(const SimRequest&)>;

    // Replaces the handler of `serviceCmd`.
    void SetHandler(const std::string& serviceCmd, Handler handler);
    // The handler's answer; nothing for a command without a handler, which is counted.
    std::optional<CBIBuffer> Handle(const SimRequest& request) override;
    uint32_t GetUnknownCount() const;
    bool HasHandler(const std::string& serviceCmd) const;
    // The handler of `serviceCmd` now; empty when it has none.
    Handler GetHandler(const std::string& serviceCmd) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_mapHandlers;
    uint32_t m_dwUnknown = 0;
};

}  // namespace sim
