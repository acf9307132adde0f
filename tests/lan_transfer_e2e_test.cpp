// Files straight between the two engines over 127.0.0.1: the sender's LAN task offers the file on
// its local HTTP server and notifies; the receiver's LAN task fetches it with the token it builds.
// Hashing and HTTP run in real time; the protocol waits stay on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "platform/base/clock.h"
#include "platform/base/net.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LanTransferE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vx::SetLocalIpOverride(0x7F000001); }
    void SetUp() override {
        ASSERT_TRUE(harness.SignedIn());
        for (int i = 0; i < 5000000; ++i) content.push_back(static_cast<char>(i * 13 + i / 777));
    }
    void TearDown() override { clock->Advance(120000); }

    // Lets the engines run until `done`, moving the manual clock by 10 ms steps (the managers'
    // 50 ms passes) while the hash and the HTTP transfer take their real time.
    bool RunUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            clock->Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool Completed(uint64_t id) {
        for (const auto& e : core::testing::ProcessListener().Events())
            if (e.rfind("OnTransferComplete(" + std::to_string(id) + ",", 0) == 0) return true;
        return false;
    }

    vx::ScopedManualClock clock;
    vx::testing::ScopedTempDir m_dir{"nex_lan_e2e"};
    TwoEngineHarness harness{m_dir.Path(), &core::testing::ProcessListener(), *clock};
    std::string content;
};

TEST_F(LanTransferE2ETest, AFileTheAccountOffersReachesTheDeviceByteForByte) {
    const std::string path = m_dir.Path() + "/movie.bin";
    std::ofstream(path, std::ios::binary) << content;
    uint64_t id = 0;
    DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, path.c_str(), {}, "", &id);
    ASSERT_NE(id, 0u);
    auto deviceDone = [&] {
        for (const auto& s : harness.Device().Sessions())
            if (s.session.uSessionID == id && !s.vecStatus.empty()) return true;
        return false;
    };
    ASSERT_TRUE(RunUntil([&] { return deviceDone() && Completed(id); }));
    const auto sessions = harness.Device().Sessions();
    EXPECT_EQ(sessions.at(0).vecStatus, std::vector<uint32_t>{2});
    EXPECT_TRUE(ReadAll(m_dir.Path() + "/device/movie.bin") == content);
}

TEST_F(LanTransferE2ETest, AFileTheDeviceOffersReachesTheAccountByteForByte) {
    const std::string path = m_dir.Path() + "/photo.bin";
    std::ofstream(path, std::ios::binary) << content;
    const uint64_t id = harness.Device().SendFile(TwoEngineHarness::kAccount, path);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(RunUntil([&] { return Completed(id); }));
    EXPECT_TRUE(ReadAll(m_dir.Path() + "/recv/photo.bin") == content);
}

// The receive folder is given without a final "/": what arrives, and its temporary file, stay
// inside it; a name the receiver refuses ("...." is announced as no name at all) ends the session
// before any byte is fetched, and nothing is written anywhere.
TEST_F(LanTransferE2ETest, ReceivedFilesStayInsideTheReceiveFolderAndARefusedNameFetchesNothing) {
    auto strays = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
            const std::string name = e.path().filename().string();
            if (name.ends_with(".NFC") || (name.starts_with("recv") && name != "recv")) found.push_back(name);
        }
        return found;
    };
    struct Case {
        const char* name;
        const char* event;  // the account's completion, after the session id
    } cases[] = {{"photo.bin", ",0)"}, {"....", ",16)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.Path() + "/" + c.name;
        std::ofstream(path, std::ios::binary) << content;
        const uint64_t id = harness.Device().SendFile(TwoEngineHarness::kAccount, path);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(RunUntil([&] { return Completed(id); }));
        const std::vector<std::string> events = core::testing::ProcessListener().Events();
        EXPECT_NE(std::find(events.begin(), events.end(),
                            "OnTransferComplete(" + std::to_string(id) + c.event),
                  events.end())
            << ::testing::PrintToString(events);
        EXPECT_EQ(strays(), std::vector<std::string>{});
    }
    EXPECT_TRUE(ReadAll(m_dir.Path() + "/recv/photo.bin") == content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path() + "/recv"), {}), 1);
}

}  // namespace
