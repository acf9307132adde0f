/*
 * Checks which calls create a per-device manager, that accounts are kept apart, and that task
 * indexes survive both Uninit and destruction. Tasks go in through PutTask, and the results are
 * read back through QueryTaskList and ManagerCount.
 */
#include "webbridge/nex_task_mgr.h"

#include <gtest/gtest.h>

#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using testing::TaskTestHost;

class NEXTaskMgrTest : public ::testing::Test {
protected:
    CComPtr<CNEXTaskMgr> Make() {
        CComPtr<CNEXTaskMgr> made(new com::ComObject<CNEXTaskMgr>());
        EXPECT_EQ(made->Init(), S_OK);
        return made;
    }
    // Querying creates the pair's manager if it is missing, so a Count can also raise
    // ManagerCount. The counters start at 0 because QueryTaskList only adds to them.
    size_t Count(CNEXTaskMgr* mgr, uint64_t din, const wchar_t* account) {
        NASTaskMap out;
        uint32_t f = 0, s = 0, c = 0;
        EXPECT_EQ(mgr->QueryTaskList(din, account, 0, &out, &f, &s, &c), S_OK);
        return out.size();
    }
    void Put(CNEXTaskMgr* mgr, uint64_t din, const wchar_t* account, const wchar_t* key) {
        CComPtr<IMVData> record;
        Util::Data::CreateMVData(&record);
        record->SetStr(task_key::kTaskKey, key);
        EXPECT_EQ(mgr->PutTask(din, account, key, record), S_OK);
    }

    // One host per test: a second manager in the same test finds what the first one saved. It
    // outlives the managers, which are held by locals of the test bodies.
    TaskTestHost host;
};

TEST_F(NEXTaskMgrTest, OnlyTheCreatingOperationsMakeAManager) {
    CComPtr<CNEXTaskMgr> mgr = Make();
    int16_t status = 0;
    EXPECT_EQ(mgr->GetTaskStatus(7, L"admin", L"k", &status), E_INVALIDARG);
    EXPECT_EQ(mgr->SetTaskStatus(7, L"admin", L"k", 2), E_INVALIDARG);
    EXPECT_EQ(mgr->ManagerCount(), 0u);
    Count(mgr, 7, L"admin");
    EXPECT_EQ(mgr->ManagerCount(), 1u);
    EXPECT_EQ(mgr->GetTaskStatus(7, L"admin", L"k", &status), E_FAIL) << "the manager answers now";
    // Unlike the read above, setting the status of a key that has no task still returns S_OK.
    EXPECT_EQ(mgr->SetTaskStatus(7, L"admin", L"k", 2), S_OK);
    EXPECT_EQ(mgr->OperateTasks(7, L"admin", 2, {}), S_OK);
    mgr->Uninit();
}

TEST_F(NEXTaskMgrTest, TwoAccountsOfADeviceHaveTwoTaskLists) {
    CComPtr<CNEXTaskMgr> mgr = Make();
    Put(mgr, 7, L"admin", L"a");
    Put(mgr, 7, L"admin", L"b");
    Put(mgr, 7, L"guest", L"c");
    EXPECT_EQ(Count(mgr, 7, L"admin"), 2u);
    EXPECT_EQ(Count(mgr, 7, L"guest"), 1u);
    EXPECT_EQ(Count(mgr, 71, L""), 0u) << "\"71_\" is not \"7_1\"";
    // The Count on device 71 made the third manager, next to those of "7_admin" and "7_guest".
    EXPECT_EQ(mgr->ManagerCount(), 3u);
    mgr->Uninit();
}

TEST_F(NEXTaskMgrTest, AManagerAfterFinalReleaseLoadsTheSavedIndex) {
    CComPtr<CNEXTaskMgr> mgr = Make();
    Put(mgr, 7, L"admin", L"a");
    EXPECT_EQ(mgr->Uninit(), S_OK);
    EXPECT_EQ(mgr->ManagerCount(), 0u);
    EXPECT_EQ(Count(mgr, 7, L"admin"), 1u);
    mgr->Uninit();
}

TEST_F(NEXTaskMgrTest, DestroyingTheManagerWithoutFinalReleaseSavesEveryIndex) {
    {
        CComPtr<CNEXTaskMgr> mgr = Make();
        Put(mgr, 7, L"admin", L"a");
        Put(mgr, 8, L"admin", L"b");
    }
    // The end of the block dropped the last reference, so the destructor ran Uninit and saved both
    // indexes; this new manager has to load them.
    CComPtr<CNEXTaskMgr> mgr = Make();
    EXPECT_EQ(Count(mgr, 7, L"admin"), 1u);
    EXPECT_EQ(Count(mgr, 8, L"admin"), 1u);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(mgr->QueryInterface(IID_OF(INEXTaskMgr), unknown.ppv()), S_OK);
    EXPECT_EQ(mgr->QueryInterface(IPluginObject::kIid2, unknown.ppv()), S_OK);
    IUnknown* sink = nullptr;
    EXPECT_EQ(mgr->GetEventSink(IID_OF(INEXTaskNotify), 0, 0, &sink), E_NOINTERFACE);
    mgr->Uninit();
}

}  // namespace
}  // namespace webbridge
