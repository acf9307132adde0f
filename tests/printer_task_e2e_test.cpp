// Printing end to end: the plug-in's print task manager in the stand-in host, driven through
// INEXPrinterTaskMgr as the host drives it, against the back end's small-file server and cloud
// print: the upload under its business id, the print command with the upload's cookie as job id,
// the printer's notices and the time-out, all followed in the conversation's print messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "devicewnd/device_msg_service.h"
#include "platform/host/host_subscriber.h"
#include "sim/backend_cloud_print.h"
#include "sim/backend_small_file_auth.h"
#include "sim/device_database.h"
#include "sim/small_file_server.h"
#include "tests/plugin_host.h"
#include "webbridge/nex_printer_task_mgr.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kPrinter = 9100000001ULL;
constexpr uint64_t kOther = 9100000002ULL;
constexpr uint32_t kPrinterPid = 1000000303;

// "<message id> <status> <progress>" per update of a print message.
class PrintMsgHeard final : public host::Subscriber<IPrintMsgEvents> {
public:
    PrintMsgHeard() : Subscriber({L"OnUpdatePrintMsg"}) {}
    // The first argument is not recorded, so lines are matched by message id alone: message 7 at
    // status 5 and progress 0 is heard as "7 5 0".
    HRESULT OnUpdatePrintMsg(uint64_t, uint64_t msgId, uint32_t status, uint32_t progress) override {
        Hear(std::to_string(msgId) + " " + std::to_string(status) + " " + std::to_string(progress));
        return S_OK;
    }
};

// Sends jobs for one shared file to kPrinter and follows them through the recorded updates. The
// second printer takes no jobs here; it only serves as the sender of a notice that is not its own.
class PrinterTaskE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        server.ServeThisProcess();
        host.AddAccount(kAccount, kTinyId);
        db.SetPushSink(host.HostPushSink());
        db.AddProduct({kPrinterPid, "Printer", 5});
        db.AddDevice({kPrinter, kPrinterPid, "PRN-1", "", "", 10});
        db.AddDevice({kOther, kPrinterPid, "PRN-2", "", "", 10});
        db.List(kTinyId, {kPrinter, sim::kSimAdmin, "Office"});
        db.List(kTinyId, {kOther, sim::kSimAdmin, "Hall"});
        for (uint64_t din : {kPrinter, kOther}) host.devices.AddDevice(din, {});
        // Subscribed before the objects start, so no update of a print message can be missed.
        host.host->Context()->SubscribeHostEvent(IID_OF(IPrintMsgEvents), GUID_NULL, nullptr,
                                                 static_cast<IPrintMsgEvents*>(heard.get()));
        host.Start();
        // One round runs what is due now, but that work may hand more to another task, so several
        // rounds are needed until the start-up has gone through.
        for (int i = 0; i < 20; ++i) host.Settle();
        host.OnMain([this] {
            host.objects->Object(webbridge::CNEXPrinterTaskMgr::kClsid).QueryInterface(printer);
        });
        ASSERT_TRUE(printer);
        // The unnamed stream closes at the end of the statement, so the file is complete before an
        // upload reads it. Its 3000 bytes match the size that Add states.
        std::ofstream(file, std::ios::binary) << std::string(3000, 'p');
    }
    void TearDown() override {
        host.OnMain([this] { printer.Release(); });
        // The host's link may still carry a request to the back end's services, which go before the host.
        host.faults.TakeDown();
    }
    devicewnd::PrintTask Add(uint32_t fileType) {
        devicewnd::PrintTask task;
        task.strFilePath = Util::Convert::Utf8ToWS(file);
        task.strFileName = L"doc.pdf";
        task.u64FileSize = 3000;
        task.uFileType = fileType;
        // The call fills in the task it is given: the status, session id and send values that the
        // tests read come from this returned copy.
        host.OnMain([&] { EXPECT_EQ(printer->AddPrintTask(kPrinter, &task), S_OK); });
        return task;
    }
    // Waits in real time (the upload runs on threads of its own over loopback) until `done`.
    bool WaitFor(const std::function<bool()>& done) {
        // About 10 s at most. Settle does not move the clock forward, so a job's time-out cannot
        // fall due during this wait.
        for (int i = 0; i < 1000; ++i) {
            host.Settle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool Heard(const std::string& line) {
        return WaitFor([&] {
            // The whole history is searched, so an update that arrived before the call counts too.
            const auto lines = heard->Heard();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    static std::string Line(uint64_t msgId, int status, int progress) {
        return std::to_string(msgId) + " " + std::to_string(status) + " " + std::to_string(progress);
    }
    static uint64_t SendId(const devicewnd::PrintTask& t) {
        // The random value takes the high 32 bits and the time the low ones: 1 and 2 give
        // 4294967298. The cast must come before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        return (static_cast<uint64_t>(t.dwSendRand) << 32) | t.dwSendTime;
    }
    // The id of the print message, which the first update after `from` not of the send message names.
    uint64_t PrintIdAfter(size_t from, uint64_t sendId) {
        uint64_t found = 0;
        WaitFor([&] {
            const auto lines = heard->Heard();
            for (size_t i = from; i < lines.size() && !found; ++i) {
                // std::stoull stops at the first space, so "7 27 0" reads as 7. When no other id
                // turns up in time, the result stays 0.
                if (std::stoull(lines[i]) != sendId) found = std::stoull(lines[i]);
            }
            return found != 0;
        });
        return found;
    }
    void Settle() {
        for (int i = 0; i < 20; ++i) host.Settle();
    }

    sim::SmallFileServer server{"sim_print"};
    tests::PluginHost host{kAccount};
    sim::SmallFileAuthService auth{host.backend, server};
    sim::DeviceDatabase db{host.backend};
    sim::CloudPrintService print{host.backend, host.devices};
    CComPtr<PrintMsgHeard> heard{new PrintMsgHeard};
    CComPtr<INEXPrinterTaskMgr> printer;
    std::string file = host.dir.Path() + "/doc.pdf";
};

TEST_F(PrinterTaskE2ETest, AJobOfEitherFileTypeIsUploadedPrintedAndFollowedToItsEnd) {
    for (uint32_t fileType : {1u, 0u}) {
        SCOPED_TRACE(fileType);
        // Taken before the job is added, so the second round does not pick up the print message of
        // the first.
        const size_t before = heard->Heard().size();
        const devicewnd::PrintTask task = Add(fileType);
        EXPECT_EQ(task.nTaskStatus, 2);
        // Commands pile up over the test: type 1 runs first and expects one, type 0 then expects
        // two.
        ASSERT_TRUE(WaitFor([&] { return print.Commands().size() == (fileType == 1 ? 1u : 2u); }));
        ASSERT_TRUE(Heard(Line(SendId(task), 5, 0)));
        const sim::PrintCommand command = print.Commands().back();
        EXPECT_EQ(command.nCmd, 202) << "file type 0 is printed too";
        EXPECT_EQ(command.u64Din, kPrinter);
        ASSERT_EQ(command.vecTexts.size(), 3u);
        EXPECT_EQ(command.vecTexts[1], std::to_string(task.u64SessionID));
        EXPECT_EQ(command.vecTexts[2], file);
        ASSERT_FALSE(command.vecWords.empty());
        EXPECT_EQ(command.vecWords[0], fileType);
        EXPECT_EQ(server.Requests().back().strLeaf, "upload_common_file");

        const std::string job = std::to_string(task.u64SessionID);
        // A notice of 40 moves the print message to status 27 and one of 100 to status 28; the
        // progress stays 0 in both. The job text is the session id, which ties the notice to the
        // upload.
        print.PushNotice(kPrinter, kPrinterPid, 200, job, 40);
        const uint64_t printId = PrintIdAfter(before, SendId(task));
        ASSERT_NE(printId, 0u);
        ASSERT_TRUE(Heard(Line(printId, 27, 0)));
        print.PushNotice(kPrinter, kPrinterPid, 200, job, 100, kOther);  // forged by another device
        print.PushNotice(kPrinter, kPrinterPid, 200, job, 100);
        ASSERT_TRUE(Heard(Line(printId, 28, 0)));
        const size_t printed = heard->Heard().size();
        print.PushNotice(kPrinter, kPrinterPid, 200, job, 40);  // late
        // An update that must not come cannot be waited for, so everything due is run before the
        // counts are compared.
        Settle();
        EXPECT_EQ(heard->Heard().size(), printed);
    }
}

TEST_F(PrinterTaskE2ETest, AJobWithoutNoticesIsUnknownAtTheTimeOut) {
    const devicewnd::PrintTask task = Add(1);
    ASSERT_TRUE(WaitFor([&] { return print.Commands().size() == 1u; }));
    ASSERT_TRUE(Heard(Line(SendId(task), 5, 0)));
    const size_t before = heard->Heard().size();
    // The limit is 60000 ms after the command: nothing new is heard at 59000, and the 1000 added
    // below bring status 29.
    host.clock->Advance(59000);
    Settle();
    EXPECT_EQ(heard->Heard().size(), before);
    host.clock->Advance(1000);
    const uint64_t printId = PrintIdAfter(before, SendId(task));
    EXPECT_TRUE(Heard(Line(printId, 29, 0)));
}

TEST_F(PrinterTaskE2ETest, AFailedUploadIsSentAgainAndFollowedInTheSameMessage) {
    server.SetStatusOverride(500);
    const devicewnd::PrintTask task = Add(1);
    ASSERT_TRUE(Heard(Line(SendId(task), 6, 0)));
    server.SetStatusOverride(std::nullopt);
    host.OnMain([&] { EXPECT_EQ(printer->ResendPrintTask(kPrinter, task.u64SessionID), S_OK); });
    // The id is built from the first task's send values, so this line shows that the resent job
    // goes on in the same message, from status 6 to 5.
    ASSERT_TRUE(Heard(Line(SendId(task), 5, 0)));
    // One command in all: the failed upload never led to a print.
    ASSERT_TRUE(WaitFor([&] { return print.Commands().size() == 1u; }));
    EXPECT_NE(print.Commands()[0].vecTexts.at(1), std::to_string(task.u64SessionID)) << "a new cookie";
}

}  // namespace
