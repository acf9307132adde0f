/*
 * Checks the shown progress, the source-file handles and the group's view of its sessions, each on
 * plain objects without the engine's thread. The progress test runs fixed sequences first and
 * random ones after.
 */
#include "litetransfer/tasks/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "litetransfer/tasks/group.h"
#include "platform/base/testing/temp_dir.h"

namespace {

TEST(SmoothProgressTest, ShownProgressNeverGoesBackwards) {
    struct Step {
        uint64_t done, total, shown;
    };
    // Each inner list runs on one session, so a step builds on the one before: after 900 the
    // report of 500 shows 901, then 902, and 950 is taken as it is because it lies above. In the
    // last list the total is already reached, so the step adds nothing.
    const std::vector<std::vector<Step>> cases = {
        {{900, 1000, 900}, {500, 1000, 901}, {500, 1000, 902}, {950, 1000, 950}},
        // The step is 0.05 % of the largest total, between 1 and 5, and stops at that total.
        {{100, 4000000, 100}, {0, 4000000, 105}, {10, 20000, 110}},
        {{40000, 40000, 40000}, {0, 40000, 40000}},
    };
    for (const auto& steps : cases) {
        CSession s;
        for (const Step& st : steps) EXPECT_EQ(s.SmoothProgress(st.done, st.total), st.shown) << st.done;
    }

    CSession s;
    // A fixed seed repeats the same sequence in each run.
    std::mt19937 rng(7);
    uint64_t last = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint64_t shown = s.SmoothProgress(rng() % 100000, 100000);
        EXPECT_GE(shown, last);
        last = shown;
    }
    s.ResetProgress();
    // 3 can show only because the reset forgot the much higher value before it.
    EXPECT_EQ(s.SmoothProgress(3, 10), 3u);
}

TEST(SessionTest, ASendingSessionHoldsItsSourceOpenWhileNotifyStarted) {
    vx::testing::ScopedTempDir dir;
    const std::string path = dir.Path() + "/a.bin";
    std::ofstream(path) << "data";

    CSession send;
    send.bSend = 1;
    send.strSrcPath = path;
    send.SetNotifyStart(true);
    ASSERT_NE(send.FileHandleFTN(), nullptr);
    ASSERT_NE(send.FileHandleNFC(), nullptr);
    FILE* ftn = send.FileHandleFTN();
    send.SetNotifyStart(true);  // already open: kept
    EXPECT_EQ(send.FileHandleFTN(), ftn);
    send.SetNotifyStart(false);
    EXPECT_EQ(send.FileHandleFTN(), nullptr);
    EXPECT_EQ(send.FileHandleNFC(), nullptr);
    EXPECT_FALSE(send.IsNotifyStarted());

    // bSend is left unset, so the start is noted but no file is opened.
    CSession recv;
    recv.strSrcPath = path;
    recv.SetNotifyStart(true);
    EXPECT_TRUE(recv.IsNotifyStarted());
    EXPECT_EQ(recv.FileHandleFTN(), nullptr);
}

TEST(GroupTest, FirstPeerOnlyForSeveralSessionsAndTheHighestBatch) {
    CRefPtr<CGroup> group(new CGroup(9, 2, 1));
    EXPECT_EQ(group->GetMaxBatchID(), 0u);
    auto* later = new CSession;
    later->uSessionID = 20;
    later->uBatchID = 5;
    later->header.u64DstId = 200;
    group->AddSession(later);
    // With a single session the group gives an empty header.
    EXPECT_EQ(group->GetFirstPeer(), LiteTransfer::PeerHeader{});
    auto* first = new CSession;
    first->uSessionID = 10;
    first->uBatchID = 3;
    first->header.u64DstId = 100;
    group->AddSession(first);
    // Session 10 was added second, yet its peer is the first one: the order of adding does not
    // decide.
    EXPECT_EQ(group->GetFirstPeer().u64DstId, 100u);
    EXPECT_EQ(group->GetMaxBatchID(), 5u);
}

}  // namespace
