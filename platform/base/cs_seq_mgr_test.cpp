/*
 * Checks that commands count separately, wrap from 0xFFFF to 1 and restart after a reset.
 */
#include "platform/base/cs_seq_mgr.h"

#include <gtest/gtest.h>

namespace {

TEST(CSSeqMgrTest, CountsPerCommandWrapsPastZeroAndResets) {
    CBICSSeqMgr mgr;
    EXPECT_EQ(mgr.GetNextSendSeq(0x10), 1);
    EXPECT_EQ(mgr.GetNextSendSeq(0x10), 2);
    EXPECT_EQ(mgr.GetNextSendSeq(0x20), 1);

    // 1 and 2 are already drawn, so this ends with 0xFFFF as the last number.
    for (int i = 3; i <= 0xFFFF; ++i) mgr.GetNextSendSeq(0x10);
    EXPECT_EQ(mgr.GetNextSendSeq(0x10), 1);  // after 0xFFFF, never 0
    EXPECT_EQ(mgr.GetNextSendSeq(0x20), 2);

    mgr.Reset();
    EXPECT_EQ(mgr.GetNextSendSeq(0x10), 1);
    EXPECT_EQ(mgr.GetNextSendSeq(0x20), 1);
}

}  // namespace
