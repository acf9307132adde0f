/*
 * Drives the per-device print task manager, and the class that holds those managers by printer,
 * against a test host that records engine calls and task messages as text lines. A task is added,
 * gets the cookie of its upload, and is then moved on by progress, completion, print notices and a
 * timeout, with the message and the stored status checked after most steps. In these tests 2 and 3
 * are the upload, 5 and 6 its good and bad end, 27 a printing job, and 28, 11 and 29 are final.
 * The host outlives the managers made in a test, so a second manager over the same printer plays a
 * restart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "plugin/host_context.h"
#include "webbridge/nex_printer_task_mgr.h"
#include "webbridge/printer_task_mgr_for_din.h"
#include "webbridge/printer_task_record.h"
#include "webbridge/testing/task_mgr_handle.h"
#include "webbridge/testing/task_test_host.h"

namespace webbridge {
namespace {

using devicewnd::PrintTask;
using testing::PrinterMgrHandle;
using testing::TaskTestHost;

// Larger than a 32-bit number can hold (4294967295), so a device id cut to 32 bits on its way
// would show in the expected lines.
constexpr uint64_t kPrinter = 9100000001ULL;

// The message id packs the random word into the high half and the time into the low half: random 1
// and time 5 give 4294967301. The order of the halves matters, since the expected updates are
// compared with this number as text.
uint64_t SendId(const PrintTask& t) { return (static_cast<uint64_t>(t.dwSendRand) << 32) | t.dwSendTime; }

class PrinterTaskMgrTest : public ::testing::Test {
protected:
    // The path and the file type come back in the expected engine lines, so a change here must be
    // followed in Upload and in the expected print line.
    PrintTask Task(uint32_t fileType = 0) {
        PrintTask task;
        task.strFilePath = L"/docs/report.pdf";
        task.strFileName = L"report.pdf";
        task.u64FileSize = 200;
        task.uFileType = fileType;
        return task;
    }
    // A task added through the per-device manager; its caller's copy.
    PrintTask Add(PrinterMgrHandle& mgr, uint32_t fileType = 0) {
        PrintTask task = Task(fileType);
        mgr->AddTask(&task);
        return task;
    }
    // Moves the lines out and leaves an empty list behind, so what a test reads next holds just
    // the lines written since the last call. Calling Messages() or Calls() without using the
    // result therefore drops what the setup wrote.
    std::vector<std::string> Take(std::vector<std::string>& lines) { return std::exchange(lines, {}); }
    std::vector<std::string> Messages() { return Take(host.messages->vecPrint); }
    std::vector<std::string> Calls() { return Take(host.engine->vecPrintCalls); }
    // The line an update of an existing message leaves: device, message id, status, progress. The
    // id is that of the send message while uploading and of the print message once printing.
    std::string Update(uint64_t msgId, int status, int progress) {
        return "update " + std::to_string(kPrinter) + " " + std::to_string(msgId) + " " + std::to_string(status) + " " +
               std::to_string(progress);
    }
    std::string Upload(int business, uint64_t cookie) {
        return "upload /docs/report.pdf " + std::to_string(business) + " -> " + std::to_string(cookie);
    }
    // Sends a print notice the way a device names a job: the number is turned into decimal text,
    // and the manager has to parse it back. The device id can be changed to pose as another
    // printer.
    void Notice(PrinterMgrHandle& mgr, int type, uint64_t job, int value, uint64_t din = kPrinter) {
        CMVBSTR id(std::to_wstring(job).c_str());
        mgr->OnPrintResult(type, id, din, value);
    }
    // A task that uploaded and is printing; its print message id in `printId`.
    PrintTask Printing(PrinterMgrHandle& mgr, uint64_t* printId) {
        PrintTask task = Add(mgr);
        CMVBSTR key(L"filekey");
        mgr->OnSendResult(task.u64SessionID, 0, key, nullptr);
        // Takes everything written so far, including what a new manager reported about earlier
        // jobs, and the last line is the new print message.
        const std::vector<std::string> messages = Messages();
        const std::string& add = messages.back();
        *printId = std::stoull(add.substr(add.find("-> ") + 3));
        Calls();
        return task;
    }
    int32_t StoredStatus(PrinterMgrHandle& mgr, uint64_t firstId) {
        // The start value is none of the statuses used here, so a record that is not found cannot
        // pass for a match.
        int32_t status = -100;
        mgr->ForEachRecord([&](IMVData* r) {
            // Records are found by the id of the first upload, which stays the same when a resend
            // changes the cookie.
            if (PrintRecordId(r) == firstId) r->GetInt(print_key::kStatus, &status);
        });
        return status;
    }

    // A fixture member, so it is destroyed after the managers local to a test body, which still
    // use its services while they go away.
    TaskTestHost host;
};

TEST_F(PrinterTaskMgrTest, ATaskUploadsUnderTheBusinessIdOfItsFileTypeAndWritesItsSendMessage) {
    struct Case {
        uint32_t fileType;
        int business;
    };
    CComPtr<CNEXPrinterTaskMgr> mgr(new com::ComObject<CNEXPrinterTaskMgr>());
    // File type 1 has a business id of its own; 0 and 7 both give 2154, with 7 standing for a type
    // that has no entry.
    for (const Case& c : {Case{1, 2251}, Case{0, 2154}, Case{7, 2154}}) {
        SCOPED_TRACE(c.fileType);
        PrintTask task = Task(c.fileType);
        EXPECT_EQ(mgr->AddPrintTask(kPrinter, &task), S_OK);
        // After an upload has started, the counter equals the cookie just given out, which is how
        // the tests learn it here and after a resend.
        const uint64_t cookie = host.engine->u64NextCookie;
        EXPECT_EQ(Calls(), std::vector<std::string>{Upload(c.business, cookie)});
        // The manager writes status and cookie back into the caller's task, and the two message
        // words as well, from which SendId builds the expected id.
        EXPECT_EQ(task.nTaskStatus, 2);
        EXPECT_EQ(task.u64SessionID, cookie);
        EXPECT_EQ(Messages(), std::vector<std::string>{"add " + std::to_string(kPrinter) + " 1 " +
                                                       std::to_string(cookie) + " 2 -> " + std::to_string(SendId(task))});
        EXPECT_NE(task.dwSendTime, 0u);
    }
    // Three tasks for one printer share a single manager; a new one for each task would give 3.
    EXPECT_EQ(mgr->ManagerCount(), 1u);
    mgr->Uninit();
}

TEST_F(PrinterTaskMgrTest, WithoutAnEngineATaskStaysAsItWas) {
    // Registering null takes the engine away before the manager is made.
    host.context->RegisterService(plugin::service::kNEXEngine, nullptr);
    CComPtr<CNEXPrinterTaskMgr> mgr(new com::ComObject<CNEXPrinterTaskMgr>());
    PrintTask task = Task();
    // The call still reports success, so a caller has to look at the task itself: its status stays
    // -1 and its session id 0, and no message is written.
    EXPECT_EQ(mgr->AddPrintTask(kPrinter, &task), S_OK);
    EXPECT_EQ(task.nTaskStatus, -1);
    EXPECT_EQ(task.u64SessionID, 0u);
    EXPECT_TRUE(Messages().empty());
    mgr->Uninit();
}

TEST_F(PrinterTaskMgrTest, AnUploadReportsItsProgressThenHandsTheFileToThePrinter) {
    PrinterMgrHandle mgr{kPrinter};
    const PrintTask task = Add(mgr);  // file type 0, the default
    const uint64_t cookie = task.u64SessionID;
    Messages();
    Calls();
    // 50 of 200 bytes gives 25 percent. With a maximum of 0 there is nothing to divide by, so the
    // second call reports the task's own progress, 0. The third cookie belongs to no task and
    // writes nothing.
    mgr->OnProgress(cookie, 50, 200);
    mgr->OnProgress(cookie, 70, 0);      // no maximum: the progress stays
    mgr->OnProgress(cookie + 9, 1, 2);   // another upload
    EXPECT_EQ(Messages(), (std::vector<std::string>{Update(SendId(task), 3, 25), Update(SendId(task), 3, 0)}));
    EXPECT_EQ(StoredStatus(mgr, cookie), 3);

    CMVBSTR key(L"filekey");
    // A result of 0 ends the upload. The send message is closed with 5 first, then a second
    // message of kind 2 is added for the print job, with 27.
    mgr->OnSendResult(cookie, 0, key, nullptr);
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Update(SendId(task), 5, 0));
    // Compared up to the arrow, since the id behind it is made during the call and is not known
    // beforehand.
    EXPECT_EQ(messages[1].substr(0, messages[1].find(" ->")),
              "add " + std::to_string(kPrinter) + " 2 " + std::to_string(cookie) + " 27");
    // The upload cookie goes to the printer as the job id, which is why later notices are matched
    // by it.
    EXPECT_EQ(Calls(), std::vector<std::string>{"print " + std::to_string(kPrinter) + " filekey " +
                                                std::to_string(cookie) + " /docs/report.pdf 0 1 1 1 1 1 1 1 1"});
    EXPECT_EQ(StoredStatus(mgr, cookie), 27);
    mgr->OnSendResult(cookie, 0, key, nullptr);  // a second completion finds no sending task
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PrinterTaskMgrTest, NoticesMoveAPrintingJobUntilItIsFinal) {
    struct Case {
        int type, value, status;
    };
    // A notice of type 1 with 0 re-sends the current status; 28, 11 and 29 stay whatever comes later.
    for (const Case& c : {Case{1, 0, 27}, Case{1, 5, 11}, Case{2, 40, 27}, Case{2, 100, 28}, Case{3, 0, 11},
                          Case{9, 1, 27}}) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.value));
        // Every case gets a new manager over the same host. A job that an earlier case left at 27
        // is reported as 29 when this manager starts, and Printing() takes that line away before
        // the case is checked.
        PrinterMgrHandle mgr{kPrinter};
        uint64_t printId = 0;
        const PrintTask task = Printing(mgr, &printId);
        Notice(mgr, c.type, task.u64SessionID, c.value);
        EXPECT_EQ(Messages(), std::vector<std::string>{Update(printId, c.status, 0)});
        EXPECT_EQ(StoredStatus(mgr, task.u64SessionID), c.status);
        // A job still at 27 is not final, so later notices may move it and the checks below do not
        // apply.
        if (c.status == 27) continue;
        Notice(mgr, 2, task.u64SessionID, 40);  // a late progress
        Notice(mgr, 3, task.u64SessionID, 1);
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(StoredStatus(mgr, task.u64SessionID), c.status);
    }
}

TEST_F(PrinterTaskMgrTest, ANoticeOfAnotherDeviceOrJobChangesNothing) {
    PrinterMgrHandle mgr{kPrinter};
    uint64_t printId = 0;
    const PrintTask task = Printing(mgr, &printId);
    // The right job at the wrong device, then the right device with a job number that no task has.
    // Either match alone is not enough.
    Notice(mgr, 2, task.u64SessionID, 100, kPrinter + 1);
    Notice(mgr, 2, task.u64SessionID + 1, 100);
    // Empty text, digits followed by letters, a sign, and a number above the largest 64-bit value,
    // 18446744073709551615. None may be read as a partial, wrapped or zero job id.
    for (const wchar_t* bad : {L"", L"12x", L"-1", L"99999999999999999999"}) {
        CMVBSTR id(bad);
        mgr->OnPrintResult(2, id, kPrinter, 100);
    }
    mgr->OnPrintResult(2, nullptr, kPrinter, 100);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(StoredStatus(mgr, task.u64SessionID), 27);
}

TEST_F(PrinterTaskMgrTest, TheTimeOutJudgesOnlyJobsOlderThan59Seconds) {
    PrinterMgrHandle mgr{kPrinter};
    uint64_t oldId = 0, newId = 0, doneId = 0;
    const PrintTask old = Printing(mgr, &oldId);
    const PrintTask done = Printing(mgr, &doneId);
    // Finished before the clock moves, so this job is as old as the first one and shows that age
    // alone does not make a job unknown.
    Notice(mgr, 2, done.u64SessionID, 100);
    host.clock->Advance(30000);
    const PrintTask young = Printing(mgr, &newId);
    Messages();
    host.clock->Advance(30000);  // the old job is 60 s old, the young one 30 s
    // 60 s is past the limit of 59 s and 30 s is not, so of the two jobs still printing just the
    // first turns to 29.
    mgr->OnTimeout(0);
    EXPECT_EQ(Messages(), std::vector<std::string>{Update(oldId, 29, 0)});
    EXPECT_EQ(StoredStatus(mgr, old.u64SessionID), 29);
    EXPECT_EQ(StoredStatus(mgr, young.u64SessionID), 27);
    EXPECT_EQ(StoredStatus(mgr, done.u64SessionID), 28);
    Notice(mgr, 2, old.u64SessionID, 100);  // too late: unknown is final
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PrinterTaskMgrTest, ARefusedPrintCommandFailsTheJobAtOnce) {
    // Set before the upload ends, since the print command goes out from within OnSendResult.
    host.engine->hrPrint = E_INVALIDARG;
    PrinterMgrHandle mgr{kPrinter};
    const PrintTask task = Add(mgr);
    Messages();
    CMVBSTR key(L"filekey");
    mgr->OnSendResult(task.u64SessionID, 0, key, nullptr);
    const std::vector<std::string> messages = Messages();
    // Three lines: the send message closes with 5, the print message is added, and that same
    // message is then updated to 11. The upload itself counts as good although the job failed.
    ASSERT_EQ(messages.size(), 3u);
    const uint64_t printId = std::stoull(messages[1].substr(messages[1].find("-> ") + 3));
    EXPECT_EQ(messages[2], Update(printId, 11, 0));
    EXPECT_EQ(StoredStatus(mgr, task.u64SessionID), 11);
    // Well past the limit of the timeout, which must leave a job alone that is already at 11.
    host.clock->Advance(61000);
    mgr->OnTimeout(0);
    EXPECT_TRUE(Messages().empty());
}

// A failed task is sent again under a new cookie, and the same send message follows it, in this run
// and in later ones; the manager of a printer is made for a resend that comes first.
TEST_F(PrinterTaskMgrTest, AFailedUploadIsSentAgainUnderItsFirstIdAlsoAfterARestart) {
    uint64_t firstId = 0, sendId = 0;
    {
        PrinterMgrHandle mgr{kPrinter};
        const PrintTask task = Add(mgr, 1);
        firstId = task.u64SessionID;
        sendId = SendId(task);
        // A result other than 0 fails the upload: the stored status becomes 6, which lets the task
        // be sent again.
        mgr->OnSendResult(firstId, 7, nullptr, nullptr);
        Messages();
        EXPECT_EQ(StoredStatus(mgr, firstId), 6);
        // The resend is asked for by the first id, not by the latest cookie, and the file goes up
        // again under the same business id.
        mgr->ResendTask(firstId);
        const uint64_t second = host.engine->u64NextCookie;
        EXPECT_EQ(Calls(), (std::vector<std::string>{Upload(2251, firstId), Upload(2251, second)}));
        // The first cookie is still the record's id but no longer the current upload, so its
        // progress must not be taken for the new one.
        mgr->OnProgress(firstId, 1, 2);  // the old upload is over
        mgr->OnProgress(second, 1, 2);
        mgr->OnSendResult(second, 7, nullptr, nullptr);
        EXPECT_EQ(Messages(), (std::vector<std::string>{Update(sendId, 2, 0), Update(sendId, 3, 50),
                                                       Update(sendId, 6, 0)}))
            << "the result reports the task's own progress; only the record keeps the last one";
    }
    // The first run resends a task that failed, the second one whose resend was cut off by Uninit.
    // Both start from the stored record, whose last progress was 1 of 2, hence the 50.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        CComPtr<CNEXPrinterTaskMgr> mgr(new com::ComObject<CNEXPrinterTaskMgr>());
        EXPECT_EQ(mgr->ResendPrintTask(kPrinter, firstId), S_OK);
        const uint64_t cookie = host.engine->u64NextCookie;
        EXPECT_EQ(Calls(), std::vector<std::string>{Upload(2251, cookie)});
        EXPECT_EQ(Messages(), std::vector<std::string>{Update(sendId, 2, 50)});
        mgr->Uninit();
    }
    // A manager that loads a task still uploading keeps it and starts no upload of its own, so the
    // completion for the stored cookie is accepted and goes on to print.
    PrinterMgrHandle mgr{kPrinter};
    const uint64_t cookie = host.engine->u64NextCookie;
    CMVBSTR key(L"k");
    mgr->OnSendResult(cookie, 0, key, nullptr);
    EXPECT_EQ(Messages().at(0), Update(sendId, 5, 50));
    EXPECT_EQ(StoredStatus(mgr, firstId), 27);
    mgr->ResendTask(firstId);  // printing now: nothing to send again
    EXPECT_EQ(Calls().size(), 1u) << "only the print command";
}

TEST_F(PrinterTaskMgrTest, ARestartJudgesAPrintingJobUnknownAndKeepsFinalOnes) {
    uint64_t printingId = 0, printedId = 0;
    // Declared outside the block because their ids are needed after the first manager is gone.
    PrintTask printing, printed;
    {
        PrinterMgrHandle mgr{kPrinter};
        printing = Printing(mgr, &printingId);
        printed = Printing(mgr, &printedId);
        Notice(mgr, 2, printed.u64SessionID, 100);
        Messages();
    }
    PrinterMgrHandle mgr{kPrinter};
    // A new manager cannot know how a job went that was printing when the last one ended, so it
    // sets 29 and updates the job's print message. The finished job gets no line.
    EXPECT_EQ(Messages(), std::vector<std::string>{Update(printingId, 29, 0)});
    EXPECT_EQ(StoredStatus(mgr, printing.u64SessionID), 29);
    EXPECT_EQ(StoredStatus(mgr, printed.u64SessionID), 28);
    // The late notice names a job that was just made final, so even a finished print no longer
    // changes it.
    Notice(mgr, 2, printing.u64SessionID, 100);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace webbridge
