/*
 * Checks the status texts and what the CTask base class derives from a session: task id, file
 * name, size and the report. A task with empty Run and Cancel stands in for a real transfer, an
 * application double collects the reports, and a manual clock makes the duration exact.
 */
#include "litetransfer/tasks/task.h"

#include <gtest/gtest.h>

#include "litetransfer/testing/null_operator.h"
#include "platform/base/clock.h"

namespace {

TEST(TaskStatusTest, TextsOfListedAndUnlistedCodes) {
    EXPECT_STREQ(TaskStatusText(2), "TaskStatus_Suc_2");
    EXPECT_STREQ(TaskStatusText(34), "TaskStatus_Cancel_NFCTransfer_34");
    EXPECT_STREQ(TaskStatusText(47), "TaskStatus_MD5CheckFail_47");
    // Zero is in the enum but has no case of its own; 3 and 33 fall into gaps, and 48 lies just
    // past the last code.
    for (uint32_t code : {0u, 3u, 33u, 48u, 0xFFFFFFFFu})
        EXPECT_STREQ(TaskStatusText(code), "TaskStatus_Unknown_0");
}

class ReportsApp : public LiteTransfer::testing::NullOperatorCallback {
public:
    // Copied, so the test can read the record after the callback has returned.
    void OnTaskReport(const TaskReportRecord* r) override { reports.push_back(*r); }
    std::vector<TaskReportRecord> reports;
};

class IdleTask : public CTask {
public:
    using CTask::CTask;
    void Run() override {}
    void Cancel(uint32_t) override {}
};

TEST(TaskTest, PartAccessorsAndTheReportOfASourceTaskOnly) {
    vx::ScopedManualClock clock;
    ReportsApp app;
    CRefPtr<CLiteOperateCallback> op(new CLiteOperateCallback(&app));
    CRefPtr<CSession> s(new CSession);
    // Seven bytes long on purpose: the task id keeps the low 48 bits, so the leading 0x12 must be
    // gone from it, while the report carries the whole id.
    s->uSessionID = 0x1234567890ABCDULL;
    s->bSend = 1;
    s->header.dwSrcInstId = 7;
    s->header.dwDstInstId = 8;
    s->strSrcPath = "C:\\dir/sub\\clip.final.mp4";
    s->strThumbPath = "/t/thumb";
    s->uSrcSize = 5000;
    s->uThumbSize = 50;

    CRefPtr<CTask> src(new IdleTask(nullptr, s.get(), 50, op.get()), false);
    EXPECT_EQ(src->TaskId(), (0x32ULL << 48) | 0x34567890ABCDULL);
    EXPECT_EQ(src->GetFileName(), "clip.final.mp4");
    EXPECT_EQ(src->GetFileSize(), 5000u);
    // The empty Run records no start time, so the test sets it; advancing the clock by 1500 ms
    // then gives the expected duration.
    src->ReportRecord().uStartTime = NowMs();
    clock->Advance(1500);
    src->Report(TaskStatus_Suc_2);
    ASSERT_EQ(app.reports.size(), 1u);
    const TaskReportRecord& r = app.reports[0];
    EXPECT_EQ(r.uSessionID, s->uSessionID);
    EXPECT_EQ(r.uChannelType, 2);
    EXPECT_EQ(r.uSrcInstId, 7u);
    EXPECT_EQ(r.uDstInstId, 8u);
    EXPECT_EQ(r.bSend, 1);
    EXPECT_EQ(r.uDuration, 1500u);
    EXPECT_EQ(r.uFileSize, 5000u);
    EXPECT_EQ(r.sSuffix, "mp4");
    EXPECT_EQ(r.emResult, 2u);

    // 34 is 0x22 and lacks the bit 0x10 that 50 (0x32) has, so this is a thumbnail task: it takes
    // the thumbnail's path and size, and its report must not reach the application.
    CRefPtr<CTask> thumb(new IdleTask(nullptr, s.get(), 34, op.get()), false);
    EXPECT_EQ(thumb->GetFileName(), "thumb");
    EXPECT_EQ(thumb->GetFileSize(), 50u);
    thumb->Report(TaskStatus_Suc_2);
    EXPECT_EQ(app.reports.size(), 1u);
}

}  // namespace
