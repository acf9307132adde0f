// Many LAN sessions at once over 127.0.0.1, far more than the LAN queues run at a time, from the
// account to the device and, in a process of its own, from the device to the account (the LAN
// server is process-wide and belongs to the first engine that offers, so one process has one
// offering side). The file server has no HTTP side, so only LAN can carry a file. Every session
// ends in exactly one success on both sides, every file arrives byte for byte, and afterwards no
// offer answers and no session record is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

constexpr int kSessions = 60;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The HTTP status curl gets for `url`, 0 when none.
int HttpStatus(const std::string& url) {
    FILE* curl = ::popen(("curl -s -o /dev/null -w '%{http_code}' '" + url + "'").c_str(), "r");
    if (!curl) return 0;
    char text[16] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, curl);
    ::pclose(curl);
    return n ? std::atoi(text) : 0;
}

// The parameter: whether the account sends (else the device does).
class LanLoadTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { vx::SetLocalIpOverride(0x7F000001); }
    void SetUp() override { ASSERT_TRUE(harness.SignedIn()); }

    // Completions by session id, with the last result.
    static std::map<uint64_t, std::pair<int, std::string>> Completions() {
        std::map<uint64_t, std::pair<int, std::string>> out;
        for (const auto& e : core::testing::ProcessListener().EventsStarting("OnTransferComplete(")) {
            const size_t comma = e.find(',');
            auto& [count, result] = out[std::stoull(e.substr(19, comma - 19))];
            ++count;
            result = e.substr(comma + 1, e.size() - comma - 2);
        }
        return out;
    }
    size_t DeviceEnded() {
        size_t n = 0;
        for (const auto& s : harness.Device().Sessions()) n += !s.vecStatus.empty();
        return n;
    }

    vx::ScopedManualClock clock;
    const vx::testing::ScopedTempDir dir{"nex_lan_load"};
    TwoEngineHarness harness{dir.Path(), &core::testing::ProcessListener(), *clock};
};

TEST_P(LanLoadTest, SixtySessionsAtOnceEachEndOnceByteForByteAndLeaveNothing) {
    const bool toDevice = GetParam();
    struct File {
        std::string name, bytes;
        uint64_t id = 0;
    };
    std::vector<File> files;
    for (int i = 0; i < kSessions; ++i) {
        File& f = files.emplace_back();
        f.name = "f" + std::to_string(i) + ".bin";
        for (int k = 0; k < 20000 + 3001 * i; ++k)
            f.bytes.push_back(static_cast<char>(k * (i + 3) + k / 509));
        std::ofstream(dir.Path() + "/" + f.name, std::ios::binary) << f.bytes;
    }
    for (File& f : files) {
        const std::string path = dir.Path() + "/" + f.name;
        if (toDevice) {
            DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, path.c_str(), {}, "", &f.id);
        } else {
            f.id = harness.Device().SendFile(TwoEngineHarness::kAccount, path);
        }
        ASSERT_NE(f.id, 0u) << f.name;
    }

    // The queues' 50 ms passes run on the manual clock, in 10 ms steps, while hashing and HTTP take
    // their real time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((Completions().size() < files.size() || DeviceEnded() < files.size()) &&
           std::chrono::steady_clock::now() < until) {
        clock->Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::map<uint64_t, std::pair<int, std::string>> once;
    for (const File& f : files) once[f.id] = {1, std::to_string(kFileTransferResultSuccess)};
    EXPECT_EQ(Completions(), once);
    std::map<uint64_t, std::vector<uint32_t>> deviceEnds, oneSuccess;
    std::map<uint64_t, LiteTransfer::LanEndpoint> offers;
    for (const auto& s : harness.Device().Sessions()) {
        deviceEnds[s.session.uSessionID] = s.vecStatus;
        offers[s.session.uSessionID] = s.endpoint;
    }
    for (const File& f : files) oneSuccess[f.id] = {TaskStatus_Suc_2};
    EXPECT_EQ(deviceEnds, oneSuccess);
    for (const File& f : files) {
        const std::string received = dir.Path() + (toDevice ? "/device/" : "/recv/") + f.name;
        EXPECT_TRUE(ReadFile(received) == f.bytes) << f.name;
    }

    // The account's offers ended with their tasks: the device's URL for each is refused.
    for (const File& f : files) {
        if (!toDevice) break;
        const LiteTransfer::LanEndpoint& e = offers[f.id];
        vx::strutf8 url;
        ASSERT_TRUE(LiteTransfer::BuildLanUrl(e.bufTokenKey, e.bufNotifyPart, e.dwIP, e.wPort, url))
            << f.name;
        EXPECT_EQ(HttpStatus(url), 400) << f.name;
    }
    clock->Advance(5000);  // the records' grace
    for (const File& f : files) {
        FileTransferSessionInfo info;
        DeviceSdkApi::QuerySessionInfo(f.id, &info);
        EXPECT_EQ(info.nTransferType, 0u) << f.name << " is still kept";
        EXPECT_EQ(info.strFilePath[0], '\0') << f.name;
    }
    clock->Advance(120000);  // every pending timer runs, and no session ends twice
    EXPECT_EQ(Completions(), once);
}

INSTANTIATE_TEST_SUITE_P(BothWays, LanLoadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "AccountToDevice" : "DeviceToAccount";
                         });

}  // namespace
