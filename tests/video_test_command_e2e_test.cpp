// Video-quality tests as the back end orders them: the command through the host's system data, the
// plug-in's VideoQualityTest with its real probes and sessions and its timers on the manual clock,
// nginx's RTMP module and static location as the servers, and every report read by the back end
// with the classes generated from the schema. Streams run at their own pace in real time; the
// test's time (durations, heartbeats, time-outs) is the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/host/sys_data_poll.h"
#include "sim/delayed_relay.h"
#include "sim/stream_server.h"
#include "sim/video_test_service.h"
#include "tests/media_tools.h"
#include "tests/nginx_peer.h"
#include "tests/plugin_host.h"

namespace {

using Command = sim::VideoTestService::Command;
using Report = sim::VideoTestService::Report;
constexpr uint64_t kAccount = 10001;

class VideoTestCommandE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(nginx.StaticDir());
        vqt::testing::MakeUploadSample(nginx.StaticDir() + "/sample.flv", 2);
        std::filesystem::permissions(nginx.StaticDir() + "/sample.flv", std::filesystem::perms::all);
        host.Start();
        host.Settle();
    }
    Command UploadCommand(const std::string& src, const std::string& stream) {
        Command command;
        auto* test = command.mutable_msg_videotest();
        test->set_bytes_sendback("s");
        test->set_uint32_protocol(1);
        test->set_uint32_use_method(1);
        test->set_uint32_timeout(60000);
        test->set_str_url("http://127.0.0.1/unused.flv");
        test->set_uint32_flow_method(1);
        test->set_uint32_upload_protocol(1);
        test->set_str_flow_src_url(src);
        test->set_str_flow_upload_url(nginx.Url(stream));
        test->set_uint32_max_download_duration(8000);
        test->set_uint32_framebuf_interval(1000);
        test->set_uint32_framebuf_size(1000);
        test->set_uint32_upload_heart_interval(5000);
        return command;
    }
    // The host's next poll: the command reaches the plug-in as system data.
    void Order(const Command& command) {
        service.Order(command);
        sim::SimRequest poll;
        poll.strServiceCmd = sim::kSysDataPollCmd;
        const std::optional<CBIBuffer> answer = host.backend.Handle(poll);
        ASSERT_TRUE(answer);
        const auto records = host::DecodeSysDataPollAnswer(answer->GetBuffer(), answer->GetSize());
        ASSERT_TRUE(records);
        host::RaiseSysDataRecords(host.host->Context(), *records);
        host.Settle();
    }
    std::vector<Report> Reports(uint32_t subcmd) {
        std::vector<Report> out;
        for (const Report& r : service.Reports()) {
            if (r.msg_cs_head().uint32_subcmd() == subcmd) out.push_back(r);
        }
        return out;
    }
    // Real time, as a safety cap: the peers run on their own.
    bool WaitFor(const std::function<bool()>& done, int capMs = 30000) {
        for (int i = 0; i < capMs / 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
    uint64_t Now() { return host.clock->MonotonicMs(); }

    vx::testing::ScopedTempDir dir{"nex_upload_test"};
    vqt::testing::Nginx nginx{dir.Path()};
    tests::PluginHost host{kAccount};
    sim::VideoTestService service{host.backend};
};

// The object's duration timer ends the push 12 s after its first frame, as the manual clock counts
// them (the file itself goes out at its own pace meanwhile, its end replayed); heartbeats reach the back end at the first frame, every 5 s and at the stop.
TEST_F(VideoTestCommandE2ETest, TheTimersEndTheUploadAtItsDurationWithHeartbeatsOnTheWay) {
    Command command = UploadCommand(nginx.HttpUrl("sample.flv"), "timed");
    command.mutable_msg_videotest()->set_uint32_max_upload_duration(12000);
    Order(command);
    ASSERT_TRUE(WaitFor([&] { return !Reports(3).empty(); })) << "no heartbeat at the first frame";
    const uint64_t firstFrame = Now();
    std::vector<uint64_t> beatTimes = {0};
    while (Now() - firstFrame < 12500 && Reports(2).empty()) {
        host.clock->Advance(100);
        // Let the heartbeat worker, woken by the clock, be heard before the clock moves on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Reports(3).size() > beatTimes.size()) beatTimes.push_back(Now() - firstFrame);
    }
    ASSERT_TRUE(WaitFor([&] { return !Reports(2).empty(); }));
    const std::vector<Report> ends = Reports(2);
    ASSERT_EQ(ends.size(), 1u);
    const auto& end = ends[0].msg_subcmd_0x2_body();
    EXPECT_EQ(end.enum_result(), 0);
    EXPECT_GT(end.uint32_flow_upload_duration(), 12000u);
    EXPECT_LE(end.uint32_flow_upload_duration(), 12100u);
    EXPECT_GT(end.uint32_flow_upload_frame_cnt(), 0u);

    const std::vector<Report> beats = Reports(3);
    ASSERT_EQ(beats.size(), 4u) << "first frame, 5 s, 10 s, the stop";
    for (const Report& beat : beats) EXPECT_TRUE(beat.msg_subcmd_0x3_body().has_uint32_frame_time());
    ASSERT_GE(beatTimes.size(), 3u);
    EXPECT_NEAR(static_cast<double>(beatTimes[1]), 5000, 500);
    EXPECT_NEAR(static_cast<double>(beatTimes[2]), 10000, 500);
}

// A sample that stops coming: the download timer ends the attempt with "dl timeout" once the
// command's maximum download duration has passed on the clock.
TEST_F(VideoTestCommandE2ETest, AStalledSampleEndsWhenTheDownloadTimerFires) {
    sim::StreamServer stalled;
    stalled.SetScript("/sample.flv", sim::StreamScript::Silent());
    Order(UploadCommand(stalled.Url("/sample.flv"), "stalled"));
    ASSERT_TRUE(WaitFor([&] { return stalled.Connections() == 1; }));
    host.clock->Advance(7900);
    EXPECT_TRUE(Reports(2).empty()) << "the download may still finish";
    host.clock->Advance(200);
    ASSERT_TRUE(WaitFor([&] { return !Reports(2).empty(); }));
    EXPECT_EQ(Reports(2)[0].msg_subcmd_0x2_body().enum_result(), 160);
    EXPECT_TRUE(Reports(3).empty()) << "no frame went out, so no heartbeat";
}

// A pull stopped by the time-out while the server holds the handshake: the stop is reported, a
// command meanwhile is refused as busy, and once the connect returns the pull ends and the next
// command is taken.
TEST_F(VideoTestCommandE2ETest, AfterAStopDuringTheHandshakeTheNextCommandIsTaken) {
    std::thread publisher([&] { vqt::testing::Shell("ffmpeg -hide_banner -loglevel error -re -f lavfi -i "
                                                    "testsrc=size=320x240:rate=25 -t 5 -c:v libx264 -g 25 -bf 0 "
                                                    "-pix_fmt yuv420p -f flv " + nginx.Url("held") + " 2>&1"); });
    sim::DelayedRelay relay(nginx.Port(), std::chrono::milliseconds(2000));
    auto pull = [&] {
        Command command;
        auto* test = command.mutable_msg_videotest();
        test->set_bytes_sendback("p");
        test->set_uint32_protocol(3);
        test->set_uint32_use_method(1);
        test->set_uint32_timeout(1000);
        test->set_str_url("rtmp://127.0.0.1:" + std::to_string(relay.Port()) + "/live/held");
        return command;
    };
    Order(pull());
    ASSERT_TRUE(WaitFor([&] { return relay.Connections() == 1; }));
    host.clock->Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return Reports(2).size() == 1; }));
    EXPECT_EQ(Reports(2)[0].msg_subcmd_0x2_body().enum_result(), 100);
    Order(pull());
    ASSERT_TRUE(WaitFor([&] { return Reports(2).size() == 2; }));
    EXPECT_EQ(Reports(2)[1].msg_subcmd_0x2_body().enum_result(), 121) << "the held pull still runs";

    ASSERT_TRUE(WaitFor([&] { return relay.Relayed() == 1; }));
    // The pull's end reaches the object on the main loop as soon as the connect returned (a pull
    // that went on would play the stream for seconds); until then a command is refused as busy.
    bool taken = false;
    for (int i = 0; i < 20 && !taken; ++i) {
        const size_t reports = Reports(2).size();
        Order(pull());
        ASSERT_TRUE(WaitFor([&] { return relay.Connections() == 2 || Reports(2).size() > reports; }));
        taken = relay.Connections() == 2;
        if (!taken) {
            EXPECT_EQ(Reports(2).back().msg_subcmd_0x2_body().enum_result(), 121);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(taken) << "the next command started a pull";
    host.clock->Advance(1000);
    publisher.join();
}

}  // namespace

