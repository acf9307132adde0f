#include "sim/host_push_poll.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

// Polls until the queue answers empty; the sizes of the answers and every push's sequence in order.
std::vector<size_t> PollAll(Backend& backend, std::vector<uint16_t>& seqs) {
    std::vector<size_t> answers;
    for (;;) {
        const std::optional<CBIBuffer> answer = backend.Handle({kPushPollCmd, 0, CBIBuffer()});
        if (!answer) return answers;
        const auto pushes = DecodePushPollAnswer(*answer);
        if (!pushes) return answers;
        answers.push_back(pushes->size());
        if (pushes->empty()) return answers;
        for (const auto& [seq, body] : *pushes) seqs.push_back(seq);
    }
}

TEST(PushQueueTest, EveryPushArrivesOnceInOrderHoweverManyWaitForAPoll) {
    const size_t big = kMaxPushPollBytes / 3;
    struct Case {
        size_t queued;
        size_t bytes;
        std::vector<size_t> answers;
    } cases[] = {
        {0, 1, {0}},
        {3, 1, {3, 0}},
        {kMaxPushesPerPoll, 1, {kMaxPushesPerPoll, 0}},
        // A count of 16 bits cannot say more: the rest waits for the next poll.
        {kMaxPushesPerPoll + 2, 1, {kMaxPushesPerPoll, 2, 0}},
        // Nor can one frame of the link carry more bytes.
        {7, big, {2, 2, 2, 1, 0}},
        {2, 2 * kMaxPushPollBytes, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.queued) + " of " + std::to_string(c.bytes) + " bytes");
        Backend backend;
        PushQueue queue(backend);
        const CBIBuffer body(std::string(c.bytes, 'p'));
        for (size_t i = 0; i < c.queued; ++i) queue.Push(static_cast<uint16_t>(i), body);
        std::vector<uint16_t> seqs;
        EXPECT_EQ(PollAll(backend, seqs), c.answers);
        ASSERT_EQ(seqs.size(), c.queued);
        for (size_t i = 0; i < c.queued; ++i) ASSERT_EQ(seqs[i], static_cast<uint16_t>(i));
    }
}

}  // namespace
}  // namespace sim
