// What the live camera session shows and snapshots, end to end in process: CNEXAVSession, made by
// the plug-in's class factory, plays the simulated camera through the host's AV engine into a video
// element of a window; the renderer's texture, the window's screen and the snapshot's BMP are
// compared with the camera's fixture as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "camera/av_session.h"
#include "camera/testing/recording_session_observer.h"
#include "platform/host/host_context.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/rd_canvas.h"
#include "plugin/class_map.h"
#include "sim/backend_login.h"
#include "sim/sim_camera.h"
#include "sim/sim_camera_fixture.h"
#include "tests/plugin_host.h"

namespace {

constexpr uint64_t kAccount = 10001;
constexpr uint64_t kTinyId = 900000000000001ULL;
constexpr uint64_t kCamera = 7000000001ULL;
constexpr uint32_t kWidth = 320, kHeight = 240, kFrames = 30;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mean difference per channel (B, G, R) between two pictures of the same size.
double MeanDifference(const uint8_t* a, const uint8_t* b, size_t pixels) {
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i * 4 + c]) - int(b[i * 4 + c]));
    return pixels ? double(sum) / (pixels * 3) : 1e9;
}

class AVRenderE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        host.login.SetAccount(kAccount, sim::AccountWithTickets(kTinyId));
        host.Start();
        host.Settle();
        camera.Bind(kTinyId);
        auto made = sim::MakeCameraFixture(host.dir.Path(), kWidth, kHeight, kFrames);
        ASSERT_TRUE(made);
        camera.SetFixture(*made);
        // The fixture as ffmpeg decodes it: every frame's B, G, R, A bytes.
        const std::string raw = host.dir.Path() + "/fixture.bgra";
        const std::string command = "ffmpeg -v error -y -i '" + made->strVideoPath + "' -f rawvideo -pix_fmt bgra '" +
                                    raw + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        decoded = ReadBytes(raw);
        ASSERT_EQ(decoded.size(), size_t{kWidth} * kHeight * 4 * kFrames);
        host.OnMain([&] {
            window = ui::Element::Create(ui::Kind::kWindow);
            window->SetRect({0, 0, 480, 320});
            window->ShowWindow(5);
            view = ui::Element::Create(ui::Kind::kContainer);
            view->SetRect({40, 20, 400, 250});
            window->AppendChild(view->AsElement());
            CComPtr<IClassFactory> factory;
            ASSERT_EQ(plugin::GetClassObject(camera::CNEXAVSession::kClsid, IID_OF(IClassFactory), factory.ppv()), S_OK);
            ASSERT_EQ(factory->CreateInstance(nullptr, INEXAVSession::kIid, session.ppv()), S_OK);
            session->AttachView(view->AsElement(), kCamera, &observer);
        });
    }
    void TearDown() override {
        host.OnMain([&] {
            if (session) session->Stop();
            session.Release();
            window->Destroy();
            view.Release();
            window.Release();
        });
        host.Settle();
    }
    bool WaitFor(const std::function<bool()>& done) { return host.WaitRealTime(done); }
    // The smallest mean difference of a picture to any fixture frame.
    double NearestFixtureFrame(const uint8_t* picture) const {
        double best = 1e9;
        const size_t pixels = size_t{kWidth} * kHeight;
        for (uint32_t f = 0; f < kFrames; ++f)
            best = std::min(best, MeanDifference(picture, decoded.data() + f * pixels * 4, pixels));
        return best;
    }
    camera::AVSessionRenderSink& Render() { return static_cast<camera::CNEXAVSession*>(session.get())->RenderSink(); }

    tests::PluginHost host{kAccount};
    sim::SimCamera camera{host.backend, kCamera};
    std::vector<uint8_t> decoded;
    CComPtr<ui::Element> window, view;
    camera::testing::RecordingSessionObserver observer;
    CComPtr<INEXAVSession> session;
};

TEST_F(AVRenderE2ETest, TheWindowShowsTheCamerasPictureAndASnapshotIsItsBmp) {
    host.OnMain([&] { ASSERT_EQ(session->Start(0), S_OK); });
    ASSERT_TRUE(WaitFor([&] { return !observer.states.empty() && observer.states.back() == "3/0"; }));
    // A few pictures later the texture is held still and compared.
    std::vector<uint8_t> shown;
    AVVideoSize size;
    ASSERT_TRUE(WaitFor([&] { return Render().CopyShownPicture(kCamera, shown, size); }));
    host.OnMain([&] { session->SetRenderOption(1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.Settle();
    ASSERT_TRUE(Render().CopyShownPicture(kCamera, shown, size));
    ASSERT_EQ(std::make_pair(size.dwWidth, size.dwHeight), std::make_pair(kWidth, kHeight));
    EXPECT_LE(NearestFixtureFrame(shown.data()), 2.0);

    // The window's screen shows that picture at the fill size: 320 × 240 in a 400 × 250 box is drawn
    // 400 × 300, 25 rows cut above and below.
    const std::string png = host.dir.Path() + "/window.png";
    std::vector<uint8_t> screen;
    int32_t cx = 0, cy = 0;
    host.OnMain([&] {
        ASSERT_EQ(ui::DrawToPng(window->AsElement(), png), S_OK);
        screen = ui::ScreenPixels(window->AsElement(), &cx, &cy);
    });
    ASSERT_EQ(std::make_pair(cx, cy), std::make_pair(480, 320));
    uint64_t sum = 0, samples = 0;
    for (int y = 25; y < 270; y += 7) {
        for (int x = 45; x < 435; x += 7) {
            // Screen (x, y) in the box at (40, 20) shows picture pixel ((x - 40) × 0.8, (y - 20 + 25) × 0.8).
            const int px = (x - 40) * 4 / 5, py = (y - 20 + 25) * 4 / 5;
            const uint8_t* s = &screen[(size_t(y) * cx + x) * 4];
            const uint8_t* p = &shown[(size_t(py) * kWidth + px) * 4];
            for (int c = 0; c < 3; ++c) sum += std::abs(int(s[c]) - int(p[c]));
            samples += 3;
        }
    }
    // Scaling blends neighbours at the pattern's edges; the picture stands where it should.
    EXPECT_LE(double(sum) / samples, 12.0);
    const uint8_t* outside = &screen[(size_t(10) * cx + 10) * 4];
    EXPECT_EQ(std::to_string(outside[0]) + "," + std::to_string(outside[1]), "255,255");  // the window's own white

    const std::string folder = host.dir.Path() + "/IPCAM";
    host.OnMain([&] {
        session->SetRenderOption(0);
        ASSERT_EQ(session->Capture(Util::Convert::Utf8ToWS(folder).c_str()), S_OK);
    });
    ASSERT_TRUE(WaitFor([&] { return !observer.captures.empty(); }));
    std::string result;
    host.OnMain([&] { result = observer.captures[0]; });
    ASSERT_EQ(result.substr(0, 2), "0:");
    std::string file = result.substr(2);
    std::replace(file.begin(), file.end(), '\\', '/');
    const std::vector<uint8_t> bmp = ReadBytes(file);
    ASSERT_EQ(bmp.size(), 54u + kWidth * kHeight * 4);
    EXPECT_LE(NearestFixtureFrame(bmp.data() + 54), 2.0);
}

}  // namespace
