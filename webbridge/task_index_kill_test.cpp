// A process that is killed keeps every task it had: the index on disk is whole after each change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/host/host_files.h"
#include "webbridge/testing/task_mgr_handle.h"
#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using testing::TaskMgrHandle;
using testing::TaskTestHost;

constexpr uint64_t kDin = 9001;

TEST(TaskIndexKillTest, AKilledProcessLeavesEveryTaskWithItsLastStatus) {
    // Made before the fork, so parent and child work on the same directory.
    TaskTestHost host;
    std::ofstream(host.Path("a.png")) << "image";
    std::ofstream(host.Path("b.zip")) << "zip";
    // The child gets a copy of the memory, so nothing it changes there reaches the parent; what
    // the parent finds later must have come through the files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TaskMgrHandle mgr{kDin, L"admin"};
        NASTaskMap out;
        mgr->AddUploadTasks(L"/share", {Util::Convert::Utf8ToWS(host.Path("a.png")),
                                        Util::Convert::Utf8ToWS(host.Path("b.zip"))}, &out);
        mgr->AddDownloadTasks(Util::Convert::Utf8ToWS(host.Path("")), {{L"docs\\c.pdf", 0, 9}}, &out);
        // Two uploads were started and the counter stands at the second one's cookie, so one less
        // is that of a.png.
        const uint64_t first = host.engine->u64NextCookie - 1;
        mgr->OnTransferComplete(first, 0, nullptr);  // a.png: 4
        // The report must name the task of a.png, so this relies on its key being the first in the
        // map.
        const std::string key = Util::Convert::Utf8FromWS(out.begin()->first);
        const std::string report = "{\"subid\":1004,\"task_key\":\"" + key + "\",\"status\":2,\"ret\":0}";
        CComPtr<IMVData> point;
        Util::Data::CreateMVData(&point);
        point->SetDWord("dwPropertyId", 90002);
        point->SetBuf("bufValueData", reinterpret_cast<const uint8_t*>(report.data()), static_cast<uint32_t>(report.size()));
        mgr->OnAckDataPoint(kDin, 0, 0, point);  // a.png: 7
        // SIGKILL cannot be caught: no destructor runs and no buffer is flushed, so an index
        // written at shutdown would be lost.
        kill(getpid(), SIGKILL);
        // Should the kill fail, the child leaves at once and does not run on into the parent's
        // checks.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that ended in another way did not reach the kill, and the statuses below would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // A new manager for the same device and user, which has to build its list from the index on
    // disk.
    TaskMgrHandle mgr{kDin, L"admin"};
    NASTaskMap out;
    uint32_t failed = 0, success = 0, cancelled = 0;
    mgr->QueryTaskList(0, &out, &failed, &success, &cancelled);
    std::map<std::string, int16_t> statuses;
    for (const auto& [key, record] : out) {
        statuses[Util::Convert::Utf8FromWS(GetTaskStr(record, task_key::kFileName))] =
            GetTaskShort(record, task_key::kStatus);
    }
    // The file that got its completion and its report is at 7, not at the 4 in between; the two
    // others keep the status they had when the child died.
    EXPECT_EQ(statuses, (std::map<std::string, int16_t>{{"a.png", 7}, {"b.zip", 3}, {"c.pdf", 5}}));
    EXPECT_EQ(success, 1u);
}

}  // namespace
}  // namespace webbridge
