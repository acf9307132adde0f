// A back end that misbehaves on cue in front of another, with exact counts, for fault scenarios:
// it leaves the next N requests unanswered (the request never reaches the inner back end, as when
// the link loses it), answers the next N with bytes of the test's choosing in place of the inner
// answer (an error code, a damaged body), and can be down for a while (a restart: every request
// meanwhile is lost, and the inner back end is reached again once it is up). Faults are taken in
// the order they were queued; a queued fault counts one request each. Thread-safe; the inner back
// end is called unlocked (TakeDown waits for those calls; never call it from inside one).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "sim/backend.h"

namespace sim {

class FaultBackend : public IBackend {
public:
    struct Counters {
        uint32_t passed = 0;    // handled by the inner back end, its answer given back
        uint32_t dropped = 0;   // lost to a queued drop
        uint32_t replaced = 0;  // answered with a queued body
        uint32_t lost = 0;      // arrived while the back end was down
        bool operator==(const Counters&) const = default;
    };

    explicit FaultBackend(IBackend& inner);

    // The next `n` requests get no answer.
    void DropNext(uint32_t n);
    // The next request is handled by the inner back end, then answered with `body` instead.
    void ReplaceNextAnswer(const CBIBuffer& body);
    // While down every request is lost; queued faults wait for the back end to be up.
    void SetDown(bool down);
    // Goes down and returns once no request is inside the inner back end any more: the services
    // behind it may go then, while the host that sends to it lives on.
    void TakeDown();

    std::optional<CBIBuffer> Handle(const SimRequest& request) override;
    Counters GetCounters() const;

private:
    IBackend& m_inner;
    mutable std::mutex m_mutex;
    std::deque<std::optional<CBIBuffer>> m_queFaults;  // nothing: drop; a body: replace
    bool m_bDown = false;
    uint32_t m_nInside = 0;  // requests in the inner back end now
    std::condition_variable m_cvOutside;
    Counters m_counters;
};

}  // namespace sim
