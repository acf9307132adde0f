// A file through the file server end to end on the two-engine harness: the account's engine on the
// real core hashes, applies, uploads ftn_handler blocks to the sim's HTTP file server, reports the
// upload and notifies the device; the device's own engine applies for the download, fetches the file
// into its receive folder and has the server copy deleted. HTTP runs on real time; the tasks' delays
// on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_records.h"
#include "litetransfer/hash/calc_driver.h"
#include "litetransfer/hash/sha_calculator.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/net.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/ftn_http_server.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

size_t Count(const std::string& prefix) {
    return core::testing::ProcessListener().EventsStarting(prefix).size();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FtnTransferE2ETest : public ::testing::Test {
protected:
    // The LAN twin offers the file under a documentation address that lies on no local subnet, so
    // the device refuses it before connecting and the file server alone carries the file.
    static void SetUpTestSuite() { vx::SetLocalIpOverride(0xC6336401); }  // 198.51.100.1
    void SetUp() override {
        ASSERT_TRUE(harness.SignedIn());
        harness.FileServer().SetHttpPort(http.Port());
        std::mt19937 rng(4);
        m_bytes.resize(400000);
        for (auto& c : m_bytes) c = static_cast<char>(rng());
        m_path = m_dir.Path() + "/holiday.jpg";
        std::ofstream(m_path, std::ios::binary) << m_bytes;
        m_fileKey = sim::UploadKeyOf(m_path);
        m_stored = m_dir.Path() + "/server-copy";
    }
    // Lets every pending timer run, so no task waits on the clock when the test ends.
    void TearDown() override { clock->Advance(120000); }

    // Moves the manual clock in small steps while real-time work (hashing, HTTP) goes on, until
    // `done` or about 3 s of the manual clock have passed.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            clock->Advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    std::string Completion(uint64_t id) const { return "OnTransferComplete(" + std::to_string(id) + ","; }
    uint64_t Send() {
        uint64_t id = 0;
        DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, m_path.c_str(), {}, "", &id);
        EXPECT_NE(id, 0u);
        return id;
    }
    size_t Requests(uint32_t cmd) {
        size_t n = 0;
        for (const auto& r : harness.FileServer().Requests()) n += r.dwCmd == cmd;
        return n;
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir m_dir{"nex_ftn_e2e"};
    sim::FtnHttpServer http;
    TwoEngineHarness harness{m_dir.Path(), &core::testing::ProcessListener(), *clock};
    std::string m_bytes, m_path, m_fileKey, m_stored;
};

TEST_F(FtnTransferE2ETest, TheDeviceReceivesTheAccountsFileByteForByteAndTheServerCopyIsDeleted) {
    http.ExpectUploadToFile(m_fileKey, m_bytes.size(), m_stored);
    vx::strutf8 rkey;
    LiteTransfer::ToHex(vx::stream(std::string_view("dkey-file-1")), rkey);
    http.AddDownloadFile(rkey, "", m_stored);
    const uint64_t id = Send();

    // Apply, blocks, success report and notify; the device's engine takes the notify and downloads.
    ASSERT_TRUE(RunUntil([&] {
        const auto sessions = harness.Device().Sessions();
        return !sessions.empty() && !sessions[0].vecStatus.empty();
    }));
    const auto sessions = harness.Device().Sessions();
    EXPECT_EQ(sessions[0].session.uSessionID, id);
    EXPECT_EQ(sessions[0].vecStatus, std::vector<uint32_t>{TaskStatus_Suc_2});
    EXPECT_TRUE(ReadFile(m_stored) == m_bytes);
    EXPECT_TRUE(ReadFile(m_dir.Path() + "/device/holiday.jpg") == m_bytes);
    EXPECT_EQ(Requests(1700), 1u);  // the account's apply
    EXPECT_EQ(Requests(800), 1u);   // its success report
    EXPECT_EQ(Requests(1200), 1u);  // the device's apply
    ASSERT_EQ(Requests(900), 1u);   // and its delete of the server copy
    for (const auto& r : harness.FileServer().Requests()) {
        if (r.dwCmd == 900) EXPECT_EQ(r.strFileId, "file-1");
    }

    // The account's upload ends a second after the notify was acknowledged.
    RunUntil([&] { return Count(Completion(id)) > 0; });
    EXPECT_EQ(Count(Completion(id) + std::to_string(kFileTransferResultSuccess) + ")"), 1u);
}

TEST_F(FtnTransferE2ETest, AServerThatAlreadyHasTheFileEndsTheUploadWithSuccess) {
    // Every byte is there already: the first block's answer says the file is complete (654321).
    http.ExpectUploadToFile(m_fileKey, m_bytes.size(), m_stored, m_bytes.size());
    const uint64_t id = Send();
    ASSERT_TRUE(RunUntil([&] { return Count(Completion(id)) > 0; }));
    EXPECT_EQ(Count(Completion(id) + std::to_string(kFileTransferResultSuccess) + ")"), 1u);
    const auto upload = http.GetUpload(m_fileKey);
    ASSERT_FALSE(upload.blocks.empty());
    EXPECT_EQ(upload.blocks.size(), 1u);
    EXPECT_FALSE(upload.blocks[0].accepted);
}

TEST_F(FtnTransferE2ETest, AFailedUploadIsReportedTwentySecondsLater) {
    vx::LogCapture log;
    // The HTTP server expects no such upload: its block answer carries an error. The answer waits
    // long enough that the clock has stopped moving before the failure starts its delay.
    http.QueueFault(sim::FtnHttpServer::Fault::Delay(500));
    const uint64_t id = Send();
    ASSERT_TRUE(RunUntil([&] { return http.RequestCount() > 0; }));
    // The answer is handled on real time; from then on only the manual clock moves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.Contains("DelayCompleteTask[15]") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(log.Contains("DelayCompleteTask[15]"));
    clock->Advance(19999);
    EXPECT_EQ(Count(Completion(id)), 0u);
    clock->Advance(1);
    EXPECT_EQ(Count(Completion(id)), 1u);
    EXPECT_EQ(Count(Completion(id) + std::to_string(TaskStatus_AccessError_Send_15) + ")"), 1u);
    EXPECT_EQ(Requests(800), 0u);
}

}  // namespace
