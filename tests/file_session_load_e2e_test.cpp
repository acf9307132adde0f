// Many file sessions at once on the two-engine harness: each puts a task in the file-server and the
// LAN upload queues, far more than either runs at a time. The LAN twin offers every file under an
// address on no local subnet, so the device refuses it and the file server decides each session.
// When that server names an address where nothing listens, every upload fails after its tries; when
// it has an HTTP side, every file reaches the device. Either way every session ends in exactly one
// completion, and no session record outlives its 5 s of grace.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_records.h"
#include "litetransfer/tasks/task_status.h"
#include "litetransfer/transfer_file.h"
#include "platform/base/clock.h"
#include "platform/base/net.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/ftn_http_server.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

constexpr int kSessions = 100;

// Completions by session id.
std::map<uint64_t, int> Completions() {
    std::map<uint64_t, int> out;
    for (const auto& e : core::testing::ProcessListener().Events()) {
        if (e.rfind("OnTransferComplete(", 0) == 0) ++out[std::stoull(e.substr(19))];
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileSessionLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vx::SetLocalIpOverride(0xC6336401); }  // 198.51.100.1
    void SetUp() override { ASSERT_TRUE(harness.SignedIn()); }

    static std::string Name(int i) { return "f" + std::to_string(i) + ".txt"; }
    uint64_t Send(int i) {
        uint64_t id = 0;
        DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, (dir.Path() + "/" + Name(i)).c_str(), {},
                                 "docs", &id);
        EXPECT_NE(id, 0u);
        return id;
    }
    static std::map<uint64_t, int> OneEach(const std::vector<uint64_t>& ids) {
        std::map<uint64_t, int> out;
        for (uint64_t id : ids) out[id] = 1;
        return out;
    }
    // Past the grace every session's record is gone, and a record that lingers is reported.
    void ExpectNoRecordAfterGrace(const std::vector<uint64_t>& ids) {
        clock->Advance(5000);
        for (uint64_t id : ids) {
            FileTransferSessionInfo info;
            DeviceSdkApi::QuerySessionInfo(id, &info);
            EXPECT_EQ(info.nTransferType, 0u) << "session " << id << " is still kept";
            EXPECT_EQ(info.strFilePath[0], '\0') << "session " << id;
            EXPECT_EQ(info.dwWithFileLen, 0u) << "session " << id;
        }
    }

    vx::ScopedManualClock clock;
    const vx::testing::ScopedTempDir dir{"nex_ft_load"};
    TwoEngineHarness harness{dir.Path(), &core::testing::ProcessListener(), *clock};
};

TEST_F(FileSessionLoadTest, AHundredSessionsAtOnceEachEndOnceAndLeaveNoRecord) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < kSessions; ++i) {
        std::ofstream(dir.Path() + "/" + Name(i)) << "file " << i;
        ids.push_back(Send(i));
        ASSERT_NE(ids.back(), 0u);
    }
    // A few run at a time per queue, each through its tries: give the hundred 15 minutes at most.
    for (int second = 0; second < 900 && Completions().size() < ids.size(); ++second) clock->Advance(1000);
    const std::map<uint64_t, int> expected = OneEach(ids);
    EXPECT_EQ(Completions(), expected);

    ExpectNoRecordAfterGrace(ids);
    clock->Advance(120000);  // every pending timer runs, and no session ends twice
    EXPECT_EQ(Completions(), expected);
}

TEST_F(FileSessionLoadTest, AHundredSessionsAtOnceAllReachTheDeviceThroughTheFileServer) {
    sim::FtnHttpServer http;
    harness.FileServer().SetHttpPort(http.Port());
    std::map<std::string, std::string> contents;  // by file name
    for (int i = 0; i < kSessions; ++i) {
        std::string& bytes = contents[Name(i)];
        for (int k = 0; k < 3000 + 37 * i; ++k) bytes.push_back(static_cast<char>(k * (i + 7) + k / 251));
        const std::string path = dir.Path() + "/" + Name(i);
        std::ofstream(path, std::ios::binary) << bytes;
        http.ExpectUploadToFile(sim::UploadKeyOf(path), bytes.size(), dir.Path() + "/server-" + Name(i));
    }
    // The file server numbers files as their uploads apply: each download is ready with its id.
    harness.FileServer().SetOnApplyUpload([&](const sim::FileServerRequest& r) {
        vx::strutf8 rkey;
        LiteTransfer::ToHex(vx::stream(std::string_view("dkey-" + r.strFileId)), rkey);
        http.AddDownloadFile(rkey, "", dir.Path() + "/server-" + r.strFileName);
    });
    std::vector<uint64_t> ids;
    for (int i = 0; i < kSessions; ++i) ids.push_back(Send(i));

    // The queues' passes and the success delays run on the manual clock, in steps far below any
    // time-out, while hashing and HTTP take their real time.
    auto deviceEnded = [&] {
        const auto sessions = harness.Device().Sessions();
        size_t n = 0;
        for (const auto& s : sessions) n += !s.vecStatus.empty();
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((Completions().size() < ids.size() || deviceEnded() < ids.size()) &&
           std::chrono::steady_clock::now() < until) {
        clock->Advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::map<uint64_t, int> succeeded;
    for (uint64_t id : ids) {
        const std::string done = "OnTransferComplete(" + std::to_string(id) + "," +
                                 std::to_string(kFileTransferResultSuccess) + ")";
        for (const auto& e : core::testing::ProcessListener().Events()) succeeded[id] += e == done;
    }
    EXPECT_EQ(succeeded, OneEach(ids));
    EXPECT_EQ(Completions(), OneEach(ids));

    const auto sessions = harness.Device().Sessions();
    EXPECT_EQ(sessions.size(), ids.size());
    for (const auto& s : sessions)
        EXPECT_EQ(s.vecStatus, std::vector<uint32_t>{TaskStatus_Suc_2}) << s.session.uSessionID;
    for (const auto& [name, bytes] : contents)
        EXPECT_TRUE(ReadFile(dir.Path() + "/device/" + name) == bytes) << name;

    ExpectNoRecordAfterGrace(ids);
    clock->Advance(120000);
    EXPECT_EQ(Completions(), OneEach(ids));
    harness.FileServer().SetOnApplyUpload({});
}

}  // namespace
