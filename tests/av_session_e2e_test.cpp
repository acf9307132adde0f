// The live camera session end to end in process: CNEXAVSession, made by the plug-in's class
// factory, plays the simulated camera's stream through the plug-in's channel service and the host's
// AV engine, and gives every object back however the stream ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera/av_session.h"
#include "camera/testing/recording_session_observer.h"
#include "platform/host/host_av_engine.h"
#include "platform/host/host_context.h"
#include "platform/host/ui/element.h"
#include "plugin/class_map.h"
#include "sim/backend_login.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_fixture.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kCamera = 7000000001ULL;

using Observer = camera::testing::RecordingSessionObserver;

class AVSessionE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        host.Start();
        host.Settle();
        camera.Bind(kTinyId);
        auto made = sim::MakeCameraFixture(host.dir.Path(), 640, 480, 30);
        ASSERT_TRUE(made);
        camera.SetFixture(*made);
        host.OnMain([&] {
            view = ui::Element::Create(ui::Kind::kContainer);
            CComPtr<IHostAVService> service;
            host.host->Context()->QueryHostService(IHostAVService::kIid, IHostAVService::kIid, service.ppv());
            engine = static_cast<host::HostAVEngine*>(service.get());
        });
    }
    void TearDown() override {
        host.OnMain([&] {
            session.Release();
            view.Release();
        });
        host.Settle();
    }
    CComPtr<INEXAVSession> NewSession() {
        CComPtr<INEXAVSession> made;
        host.OnMain([&] {
            CComPtr<IClassFactory> factory;
            ASSERT_EQ(plugin::GetClassObject(camera::CNEXAVSession::kClsid, IID_OF(IClassFactory), factory.ppv()), S_OK);
            ASSERT_EQ(factory->CreateInstance(nullptr, INEXAVSession::kIid, made.ppv()), S_OK);
            observer.states.clear();
            made->AttachView(view->AsElement(), kCamera, &observer);
        });
        return made;
    }
    // Waits in real time for the camera's paced stream, running what falls due meanwhile.
    bool WaitForState(const std::string& state) {
        for (int i = 0; i < 2000; ++i) {
            host.Settle();
            bool ok = false;
            host.OnMain([&] { ok = !observer.states.empty() && observer.states.back() == state; });
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    size_t LiveObjects() {
        host.Settle();
        size_t live = 0;
        host.OnMain([&] { live = engine->LiveObjects(); });
        return live;
    }

    tests::PluginHost host{kAccount};
    sim::SimCamera camera{host.backend, kCamera};
    CComPtr<ui::Element> view;
    host::HostAVEngine* engine = nullptr;  // the host's
    Observer observer;
    CComPtr<INEXAVSession> session;
};

TEST_F(AVSessionE2ETest, PlaysTheCameraThroughStatesOneTwoThree) {
    session = NewSession();
    host.OnMain([&] { ASSERT_EQ(session->Start(0), S_OK); });
    ASSERT_TRUE(WaitForState("3/0"));
    // Video is attached twice in the start's order, and a first frame after each attach may say 3
    // again: the states in order, each once.
    std::vector<std::string> states;
    host.OnMain([&] { states = observer.states; });
    states.erase(std::unique(states.begin(), states.end()), states.end());
    EXPECT_EQ(states, (std::vector<std::string>{"0/0", "1/0", "2/0", "3/0"}));
    host.OnMain([&] {
        BOOL flowing = 0;
        EXPECT_EQ(session->QueryAudio(&flowing), S_OK);
        EXPECT_EQ(session->Stop(), S_OK);
    });
    EXPECT_EQ(LiveObjects(), 0u);
}

// Each way a playing session is left behind gives the object back, so the device plays again.
TEST_F(AVSessionE2ETest, OfflineAndReleaseWhilePlayingGiveTheObjectBack) {
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"chat account offline", [&] { session->SetIMOffline(1); }},
        {"released", [&] { session.Release(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session = NewSession();
        host.OnMain([&] { session->Start(0); });
        ASSERT_TRUE(WaitForState("3/0"));
        host.OnMain(c.leave);
        EXPECT_EQ(LiveObjects(), 0u);
        host.OnMain([&] { session.Release(); });
        session = NewSession();
        host.OnMain([&] { session->Start(0); });
        ASSERT_TRUE(WaitForState("3/0"));
        host.OnMain([&] {
            session->Stop();
            session.Release();
        });
        EXPECT_EQ(LiveObjects(), 0u);
    }
}

}  // namespace
