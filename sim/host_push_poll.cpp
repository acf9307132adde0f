/*
 * Holds pushes in a queue until a poll arrives, then packs as many of the oldest as one answer may
 * carry and leaves the rest for the next poll. The decoder at the end is the host's half and must
 * stay in step with the layout Drain writes.
 */
#include "sim/host_push_poll.h"

namespace sim {

// The handler keeps `this`, so the queue must outlive any poll the back end may still handle.
PushQueue::PushQueue(Backend& backend) {
    backend.SetHandler(kPushPollCmd, [this](const SimRequest&) -> std::optional<CBIBuffer> {
        std::function<void()> first;
        {
            std::lock_guard lock(m_mutex);
            // Taken out under the lock, so that two polls at once cannot both run it. It is called
            // after the lock is released, because it may itself call Push; what it pushes goes out
            // in this same answer.
            first = std::exchange(m_onFirstPoll, nullptr);
        }
        if (first) first();
        return Drain();
    });
}

void PushQueue::Push(uint16_t msgSeq, const CBIBuffer& body) {
    std::lock_guard lock(m_mutex);
    m_queue.emplace_back(msgSeq, body);
}

void PushQueue::SetOnFirstPoll(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_onFirstPoll = std::move(fn);
}

CBIBuffer PushQueue::Drain() {
    // The answer counts its pushes in 16 bits and must fit a frame of the link: what does not fit
    // waits for the next poll (one push always goes).
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;
    {
        std::lock_guard lock(m_mutex);
        size_t taken = 0, bytes = 2;
        while (taken < m_queue.size() && taken < kMaxPushesPerPoll) {
            // Two bytes for the count, then six and the body for each push. With bodies of 174,762
            // bytes, two make 349,538; a third would make 524,306, past the 524,288 allowed, so it
            // stays queued.
            bytes += 6 + m_queue[taken].second.GetSize();
            if (taken != 0 && bytes > kMaxPushPollBytes) break;
            ++taken;
        }
        const auto end = m_queue.begin() + static_cast<std::ptrdiff_t>(taken);
        pushes.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(end));
        m_queue.erase(m_queue.begin(), end);
    }
    CBIBuffer out;
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.Append(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(pushes.size(), 2);
    for (const auto& [seq, body] : pushes) {
        put(seq, 2);
        put(body.GetSize(), 4);
        out.Append(body);
    }
    return out;
}

std::optional<std::vector<std::pair<uint16_t, CBIBuffer>>> DecodePushPollAnswer(const CBIBuffer& answer) {
    const uint8_t* p = answer.GetBuffer();
    size_t left = answer.GetSize();
    auto get = [&](int bytes, uint64_t& v) {
        if (left < static_cast<size_t>(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
        p += bytes;
        left -= bytes;
        return true;
    };
    uint64_t count = 0;
    if (!get(2, count)) return std::nullopt;
    std::vector<std::pair<uint16_t, CBIBuffer>> pushes;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t seq = 0, len = 0;
        // The length is checked against what is left before the body is read.
        if (!get(2, seq) || !get(4, len) || len > left) return std::nullopt;
        pushes.emplace_back(static_cast<uint16_t>(seq), CBIBuffer(p, len));
        p += len;
        left -= len;
    }
    // Bytes after the last push make the whole answer invalid.
    if (left != 0) return std::nullopt;
    return pushes;
}

}  // namespace sim
