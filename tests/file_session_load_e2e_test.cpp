// Many file sessions at once on the two-engine harness: each puts a task in the file-server and the
// LAN upload queues, far more than either runs at a time. The file server names an address where
// nothing listens, so every upload fails after its tries: every session still ends in exactly one
// completion, and no session record outlives its 5 s of grace.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/device_sdk_api.h"
#include "core/testing/recording_listener.h"
#include "litetransfer/file_transfer_records.h"
#include "platform/base/clock.h"
#include "platform/base/testing/temp_dir.h"
#include "sim/two_engine_harness.h"

namespace {

using sim::TwoEngineHarness;

core::testing::RecordingListener& Listener() {
    static auto* listener = new core::testing::RecordingListener;  // outlives "Main"
    return *listener;
}

// Completions by session id.
std::map<uint64_t, int> Completions() {
    std::map<uint64_t, int> out;
    for (const auto& e : Listener().Events()) {
        if (e.rfind("OnTransferComplete(", 0) == 0) ++out[std::stoull(e.substr(19))];
    }
    return out;
}

TEST(FileSessionLoadTest, AHundredSessionsAtOnceEachEndOnceAndLeaveNoRecord) {
    vx::ScopedManualClock clock;
    const vx::testing::ScopedTempDir dir("nex_ft_load");
    TwoEngineHarness harness(dir.Path(), &Listener(), *clock);
    ASSERT_TRUE(harness.SignedIn());

    constexpr int kSessions = 100;
    std::vector<uint64_t> ids;
    for (int i = 0; i < kSessions; ++i) {
        const std::string path = dir.Path() + "/f" + std::to_string(i) + ".txt";
        std::ofstream(path) << "file " << i;
        uint64_t id = 0;
        DeviceSdkApi::SendFileTo(TwoEngineHarness::kDeviceDin, path.c_str(), {}, "docs", &id);
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    // Five run at a time per queue, each through its tries: give the hundred 15 minutes at most.
    for (int second = 0; second < 900 && Completions().size() < ids.size(); ++second) clock->Advance(1000);
    std::map<uint64_t, int> expected;
    for (uint64_t id : ids) expected[id] = 1;
    EXPECT_EQ(Completions(), expected);

    clock->Advance(5000);
    for (uint64_t id : ids) {
        FileTransferSessionInfo info;
        DeviceSdkApi::QuerySessionInfo(id, &info);
        EXPECT_EQ(info.nTransferType, 0u) << "session " << id << " is still kept";
    }
    clock->Advance(120000);  // every pending timer runs, and no session ends twice
    EXPECT_EQ(Completions(), expected);
}

}  // namespace
