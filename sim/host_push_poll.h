// Pushes over the host link, which carries requests and answers only: the back end queues what it
// pushes to the account, and the host asks for it with the command "host.push.poll" (sequence word
// 0, empty body). The answer: u16 count, then per push u16 message sequence · u32 length · body
// (big-endian), oldest first, at most 65,535 of them in half a link frame; an empty queue answers a count of 0. Both ends are here, as the link's
// own are in host_link.h. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sim/backend.h"
#include "sim/host_link.h"

namespace sim {

inline constexpr const char* kPushPollCmd = "host.push.poll";
inline constexpr size_t kMaxPushesPerPoll = 0xFFFF;
// An answer's bytes, well inside a frame of the host link with its header.
inline constexpr size_t kMaxPushPollBytes = kMaxHostLinkFrame / 2;

class PushQueue {
public:
    // Registers the poll command in `backend`.
    explicit PushQueue(Backend& backend);

    // A push for the account, as a push sink of the back end's services takes it.
    void Push(uint16_t msgSeq, const CBIBuffer& body);
    // Runs once, at the first poll: the moment a host listens for pushes.
    void SetOnFirstPoll(std::function<void()> fn);

private:
    CBIBuffer Drain();

    std::mutex m_mutex;
    std::vector<std::pair<uint16_t, CBIBuffer>> m_queue;
    std::function<void()> m_onFirstPoll;
};

// The host's reading of a poll answer; nothing for bytes that are not one.
std::optional<std::vector<std::pair<uint16_t, CBIBuffer>>> DecodePushPollAnswer(const CBIBuffer& answer);

}  // namespace sim
