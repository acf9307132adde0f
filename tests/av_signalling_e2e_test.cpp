// The camera's signalling end to end in process: an AV object of the host's engine, taken through
// the plug-in's AV channel service, opens a stream; the OPEN travels through the channel manager,
// the sharp CS sender and the core to the simulated camera behind "im_msg.device_sharp", and the
// camera's answer comes back through the sender and the engine's receiver as the object's event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/av_channel_interfaces.h"
#include "platform/host/host_context.h"
#include "platform/host/host_talk_object.h"
#include "platform/host/testing/recording_av_object_events.h"
#include "sim/backend_login.h"
#include "sim/sim_camera.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kCamera = 7000000001ULL;

using Events = host::testing::RecordingAVObjectEvents;

class AVSignallingE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        host.Start();
        host.Settle();
    }
    void TearDown() override {
        host.OnMain([&] {
            if (object) channel->ReleaseAVObject(object);
        });
    }
    // Opens the camera's stream as the AV session does and lets the answer come back.
    void OpenCamera() {
        host.OnMain([&] {
            ASSERT_TRUE(host.host->Context()->QueryHostService(INEXAVChannel::kIid, INEXAVChannel::kIid,
                                                               channel.ppv()) == S_OK);
            ASSERT_EQ(channel->GetAVObject(kCamera, &object), S_OK);
            ASSERT_EQ(channel->AddEventSink(object, events), S_OK);
            AVOpenRequest request;
            request.u64Din = kCamera;
            ASSERT_TRUE(object->Open(&request));
        });
        for (int i = 0; i < 5; ++i) host.Settle();
    }

    tests::PluginHost host{kAccount};
    sim::SimCamera camera{host.backend, kCamera};
    CComPtr<INEXAVChannel> channel;
    CComPtr<IHostAVObject> object;
    CComPtr<Events> events{new Events};
};

TEST_F(AVSignallingE2ETest, TheOpenReachesTheBoundCameraWithTheAccountsTinyIdAndItsAnswerComesBack) {
    camera.Bind(kTinyId);
    OpenCamera();
    uint32_t peer = 0;
    host.OnMain([&] { ASSERT_TRUE(object->GetPeerId(&peer)); });
    EXPECT_EQ(camera.Opens(), (std::vector<sim::SimCamera::Open>{{kTinyId, kTinyId, peer}}));
    // Accepted: the engine connects to the camera's media endpoint.
    for (int i = 0; i < 500; ++i) {
        bool connected = false;
        host.OnMain([&] { connected = !events->got.empty(); });
        if (connected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        host.Settle();
    }
    host.OnMain([&] { EXPECT_EQ(events->got, std::vector<std::string>{"ev1 0"}); });
}

TEST_F(AVSignallingE2ETest, AnAccountTheCameraIsNotBoundToIsRefused) {
    OpenCamera();
    EXPECT_EQ(camera.Opens().size(), 1u);
    host.OnMain([&] { EXPECT_EQ(events->got, std::vector<std::string>{"ev1 2"}); });
}

TEST_F(AVSignallingE2ETest, ASilentCameraEndsAsSignallingFailedAfterTheSharpRoadsTries) {
    camera.Bind(kTinyId);
    camera.SetCue(sim::SimCamera::Cue::kSilent);
    OpenCamera();
    host.OnMain([&] { EXPECT_TRUE(events->got.empty()); });
    for (int i = 0; i < 4; ++i) host.clock->Advance(5000);
    host.Settle();
    EXPECT_EQ(camera.Requests(), 1u);  // one try on the sharp road
    host.OnMain([&] { EXPECT_EQ(events->got, std::vector<std::string>{"ev1 1"}); });
}

// The talk object's id is also the plug-in's speech session's; the host makes its own.
TEST_F(AVSignallingE2ETest, TheTalkObjectIsTheHostsOwn) {
    host.OnMain([&] {
        CComPtr<IHostTalkObject> talk;
        ASSERT_EQ(
            host.host->Context()->HostCreateObject(IHostTalkObject::kIid, IHostTalkObject::kIid, talk.ppv()),
            S_OK);
        EXPECT_EQ(talk->Init(0), S_OK);
        uint32_t level = 9;
        EXPECT_EQ(talk->GetLevel(&level), S_OK);
        EXPECT_EQ(level, 0u);
    });
}

}  // namespace
