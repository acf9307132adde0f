/*
 * Runs the renderer against UI elements on a started main loop, with a clock the tests move by
 * hand. A typical test attaches a device to the fixture's video element, hands in a frame, lets
 * the main loop redraw, and reads back the shown texture or the window's pixels. Elements and
 * renderers are made and released inside OnMain blocks, while frames and size questions come from
 * outside them, as they would from the engine's threads.
 */
#include "camera/av_render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <queue>

#include "platform/base/clock.h"
#include "platform/base/system_files.h"
#include "platform/host/message_loop.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/rd_canvas.h"

namespace camera {
namespace {

// Not 0, because device 0 with source 0 is the local picture, which is mirrored.
constexpr uint64_t kDin = 77;

// Notes each draw as device, display size and box size, so 77:712x400@400x400 is a picture
// overhanging its box by 312 pixels in width. Tests can thus check how often the renderer painted
// as well as what.
class DrawRecordingRender final : public CNEXAVRender {
public:
    void AfterDraw(uint64_t din, AVVideoSize display, const RDRect& rect) override {
        draws.push_back(std::to_string(din) + ":" + std::to_string(display.dwWidth) + "x" +
                        std::to_string(display.dwHeight) + "@" + std::to_string(rect.cx) + "x" +
                        std::to_string(rect.cy));
    }
    std::vector<std::string> draws;  // main loop
};

// A machine of `cores` processors and `memoryKb` of memory, as the system's files tell it.
class MachineFiles {
public:
    // Both files are written before the root is redirected, so a lookup under the new root finds
    // them complete.
    MachineFiles(const char* cores, uint64_t memoryKb) {
        std::filesystem::create_directories(m_root / "sys/devices/system/cpu");
        std::filesystem::create_directories(m_root / "proc");
        std::ofstream(m_root / "sys/devices/system/cpu/online") << cores << "\n";
        std::ofstream(m_root / "proc/meminfo") << "MemTotal:       " << memoryKb << " kB\nMemAvailable: 1 kB\n";
        vx::SetSystemRoot(m_root.string());
    }
    // The root is pointed away first, so that no lookup goes to a directory already deleted.
    ~MachineFiles() {
        vx::SetSystemRoot("");
        std::filesystem::remove_all(m_root);
    }

private:
    // The process id keeps test processes running side by side apart. Within one process the path
    // is the same each time, so only one object may live at once.
    const std::filesystem::path m_root =
        std::filesystem::temp_directory_path() / ("nex_render_machine_" + std::to_string(::getpid()));
};

// Gives each test a 500x500 window holding a 400x400 video element at (50, 50), so the video
// covers window pixels 50 to 449 both ways and leaves a margin in which clipping can be seen.
class AVRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Util::Misc::InitAsyncMsgLoops(false);
        OnMain([&] {
            m_window = ui::Element::Create(ui::Kind::kWindow);
            m_window->SetRect({100, 100, 500, 500});
            m_video = ui::Element::Create(ui::Kind::kContainer);
            m_video->SetRect({50, 50, 400, 400});
            m_window->AppendChild(m_video->AsElement());
            m_render = std::make_unique<DrawRecordingRender>();
        });
    }
    // Undoes SetUp in reverse: the renderer goes while its elements still exist, and the loops
    // stop last because OnMain needs them.
    void TearDown() override {
        OnMain([&] {
            m_render.reset();
            m_window->Destroy();
            m_video.Release();
            m_window.Release();
        });
        Util::Misc::ShutdownAsyncMsgLoops();
    }
    // A failed assertion here leaves only this helper, not the test. Advancing by 0 moves no time,
    // so no timer interval passes; tests call this with an empty block to let a posted redraw
    // message be handled.
    void OnMain(const std::function<void()>& block) {
        ASSERT_TRUE(Util::Misc::RunOnMainLoop(block));
        m_clock->Advance(0);
    }
    void Attach(uint64_t din, ui::Element* element) {
        OnMain([&] { ASSERT_EQ(m_render->Attach(din, element->AsElement(), 1), S_OK); });
    }
    // A w × h frame whose pixel i has first byte `base` + i, the others 0, 0 and 255.
    static CBIBuffer Frame(uint32_t w, uint32_t h, uint8_t base = 0) {
        // Widened to size_t before multiplying, so large sizes do not overflow 32 bits. The first
        // byte wraps after 255, which a 3x2 frame with its values 0 to 5 never reaches.
        std::vector<uint8_t> bytes(size_t{w} * h * 4);
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            bytes[i * 4] = static_cast<uint8_t>(base + i);
            bytes[i * 4 + 3] = 255;
        }
        return CBIBuffer(bytes);
    }
    // Turns the shown texture into its size and the first byte of each pixel, row by row; the
    // other three bytes are not compared.
    std::string Shown(uint64_t din) {
        std::vector<uint8_t> pixels;
        AVVideoSize size;
        if (!m_render->CopyShownPicture(din, pixels, size)) return "none";
        std::string text = std::to_string(size.dwWidth) + "x" + std::to_string(size.dwHeight) + ":";
        for (size_t i = 0; i < pixels.size(); i += 4) text += std::to_string(pixels[i]) + ",";
        return text;
    }

    // Declared first, so it is in place before SetUp starts the loops and is destroyed after the
    // renderer and element pointers.
    vx::ScopedManualClock m_clock;
    CComPtr<ui::Element> m_window, m_video;
    std::unique_ptr<DrawRecordingRender> m_render;
};

TEST_F(AVRenderTest, AFrameReachesTheShownTextureThroughItsOrientationsTransform) {
    // The expected texts list the pixels row by row. Rotation 1 turns the rows 0,1,2 and 3,4,5
    // into 3,0 then 4,1 then 5,2; for the local picture each of those rows is then mirrored,
    // giving 0,3 then 1,4 then 2,5. So the turn comes before the mirroring, and swapping them
    // would exchange the results of rotations 1 and 3.
    const struct {
        uint64_t din;
        uint32_t source;
        uint8_t rotation;
        const char* shown;
    } kCases[] = {
        {kDin, 1, 0, "3x2:0,1,2,3,4,5,"},  // copy
        {kDin, 1, 1, "2x3:3,0,4,1,5,2,"},  // clockwise
        {kDin, 1, 2, "3x2:5,4,3,2,1,0,"},  // half turn
        {kDin, 1, 3, "2x3:2,5,1,4,0,3,"},  // counter-clockwise
        // The local picture (device 0, source 0) is mirrored: 0 → 6, 1 → 5, 2 → 4, 3 → 7.
        {0, 0, 0, "3x2:2,1,0,5,4,3,"},
        {0, 0, 1, "2x3:0,3,1,4,2,5,"},
        {0, 0, 2, "3x2:3,4,5,0,1,2,"},
        {0, 0, 3, "2x3:5,2,4,1,3,0,"},
        {0, 1, 0, "3x2:0,1,2,3,4,5,"},
    };
    // Unequal sides and six different values make each of the eight transforms give a different
    // text.
    const CBIBuffer frame = Frame(3, 2);
    const AVVideoSize size{3, 2};
    for (const auto& c : kCases) {
        Attach(c.din, m_video);
        EXPECT_EQ(m_render->TakeFrame(c.din, &frame, &size, c.rotation, c.source), S_OK);
        // Called directly, so that showing the frame does not hang on the frame count reaching the
        // redraw level.
        OnMain([&] { m_render->Redraw(); });
        EXPECT_EQ(Shown(c.din), c.shown) << "din " << c.din << " source " << c.source << " rotation " << int(c.rotation);
    }
}

TEST_F(AVRenderTest, FramesThatDoNotFitAreDropped) {
    const AVVideoSize size{3, 2};
    // A 3x2 frame takes 24 bytes; these hold 23 and 28, so a size that is too large must be
    // refused as well as one that is too small.
    const CBIBuffer frame = Frame(3, 2), shortFrame(std::vector<uint8_t>(3 * 2 * 4 - 1)),
                    longFrame(std::vector<uint8_t>(3 * 2 * 4 + 4));
    EXPECT_EQ(m_render->TakeFrame(kDin, &frame, &size, 0, 1), E_FAIL);  // no canvas for the device
    Attach(kDin, m_video);
    // Both textures hold the frame.
    for (int i = 0; i < 2; ++i) {
        // With the same picture in both, a redraw that changes textures leaves the text alone, and
        // any difference later must come from a bad frame's bytes.
        ASSERT_EQ(m_render->TakeFrame(kDin, &frame, &size, 0, 1), S_OK);
        OnMain([&] { m_render->Redraw(); });
    }
    const std::string first = Shown(kDin);
    EXPECT_EQ(first, "3x2:0,1,2,3,4,5,");
    for (const CBIBuffer* bad : {&shortFrame, &longFrame}) {
        m_render->TakeFrame(kDin, bad, &size, 0, 1);
        OnMain([&] { m_render->Redraw(); });
        // The write texture was taken but nothing was written into it.
        EXPECT_EQ(Shown(kDin), first) << bad->GetSize();
    }
}

// One element holds one device at a time. The handler and release sink counts show that attaching
// again adds no second hook, and the key in the element's bag shows which device holds it.
TEST_F(AVRenderTest, AttachingTwiceKeepsOneCanvasAndAnotherDeviceTakesTheElement) {
    Attach(kDin, m_video);
    Attach(kDin, m_video);
    uint64_t held = 0;
    OnMain([&] {
        EXPECT_EQ(m_video->HandlerCount(), 1u);
        EXPECT_EQ(m_video->ReleaseSinkCount(), 1u);
        CComPtr<IMVData> bag;
        m_video->GetBag(&bag);
        // Leaves only the block when it fails; the held value then stays 0 and the check after the
        // block fails too.
        ASSERT_TRUE(bag);
        bag->GetUInt64(CNEXAVRender::kCanvasKey, &held);
    });
    EXPECT_EQ(held, kDin);
    Attach(kDin + 1, m_video);
    const CBIBuffer frame = Frame(3, 2);
    const AVVideoSize size{3, 2};
    // The first device lost its canvas when the second took the element, so its frames are refused
    // though it was never detached by name.
    EXPECT_EQ(m_render->TakeFrame(kDin, &frame, &size, 0, 1), E_FAIL);
    EXPECT_EQ(m_render->TakeFrame(kDin + 1, &frame, &size, 0, 1), S_OK);
    OnMain([&] {
        EXPECT_EQ(m_video->HandlerCount(), 1u);
        CComPtr<IMVData> bag;
        m_video->GetBag(&bag);
        bag->GetUInt64(CNEXAVRender::kCanvasKey, &held);
        EXPECT_EQ(held, kDin + 1);
        EXPECT_EQ(m_render->DetachElement(m_video->AsElement()), S_OK);
        EXPECT_EQ(m_video->HandlerCount(), 0u);
        EXPECT_EQ(m_video->ReleaseSinkCount(), 0u);
        EXPECT_EQ(m_render->DetachElement(m_video->AsElement()), 1);
    });
}

TEST_F(AVRenderTest, TheVideoIsPaintedAtItsFillSizeIntoTheWindowsScreen) {
    Attach(kDin, m_video);
    // Before the element's first paint the box is not known: the offered size stands.
    AVVideoSize early{1280, 720};
    EXPECT_EQ(m_render->NegotiateSize(kDin, &early, 0), S_OK);
    EXPECT_EQ(std::make_pair(early.dwWidth, early.dwHeight), std::make_pair(1280u, 720u));
    // A blue 1280 × 720 picture (bytes B, G, R, A).
    std::vector<uint8_t> blue(1280 * 720 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) blue[i] = blue[i + 3] = 255;
    const CBIBuffer frame(blue);
    const AVVideoSize size{1280, 720};
    // No redraw is called here: the frame count alone has to bring about the paint.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(m_render->TakeFrame(kDin, &frame, &size, 0, 1), S_OK);
    // The second frame reached the redraw level: the redraw message paints it straight into the window.
    OnMain([] {});
    int32_t cx = 0, cy = 0;
    std::vector<uint8_t> screen;
    OnMain([&] { screen = ui::ScreenPixels(m_window->AsElement(), &cx, &cy); });
    ASSERT_EQ(cx, 500);
    ASSERT_EQ(cy, 500);
    // Rows are cx pixels of four bytes, so the offset is (y * cx + x) * 4; the fourth byte is left
    // out of the text.
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &screen[(size_t(y) * cx + x) * 4];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    EXPECT_EQ(pixel(50, 50), "255,0,0");    // the box's corner: the picture overhangs it
    EXPECT_EQ(pixel(449, 449), "255,0,0");
    EXPECT_NE(pixel(49, 250), "255,0,0");   // clipped to the box
    EXPECT_NE(pixel(450, 250), "255,0,0");
    // One entry means that the two frames led to a single paint. The clock has not moved, so the
    // 40 ms timer adds none. The width is 400 * 1280 / 720 = 711.1, rounded up to 712.
    EXPECT_EQ(m_render->draws, (std::vector<std::string>{"77:712x400@400x400"}));
    // Once painted, the box answers the size question.
    AVVideoSize offered{1280, 720};
    EXPECT_EQ(m_render->NegotiateSize(kDin, &offered, 0), S_OK);
    // The fill size 712x400 needs 45 units of 16:9, since 44 would give a width of only 704; that
    // makes 720x405.
    EXPECT_EQ(std::make_pair(offered.dwWidth, offered.dwHeight), std::make_pair(720u, 405u));
}

TEST_F(AVRenderTest, TheLoadAverageMovesTheRedrawLevel) {
    const struct {
        const char* cores;
        uint64_t memoryKb;
        // The memory is in kB, so 8u << 20 is 8 GiB. Either two cores or 2 GiB is enough for the
        // weak level of 6.
        int32_t restLevel;
    } kMachines[] = {{"0-3", 8u << 20, 2}, {"0-1", 8u << 20, 6}, {"0-3", 2u << 20, 6}};
    for (const auto& machine : kMachines) {
        MachineFiles files(machine.cores, machine.memoryKb);
        // Each machine gets a new renderer, built once its files are in place, so neither the
        // level nor the average carries over.
        OnMain([&] { m_render = std::make_unique<DrawRecordingRender>(); });
        std::queue<uint32_t> figures;
        for (uint32_t v : {10000u, 10000u, 10000u, 0u, 0u}) figures.push(v);
        m_render->SetLoadMeter([&figures](uint32_t* figure) {
            // Answers only when the word arrives preset to 10000, and hands out each figure once.
            // Asking more than once per step would use the queue up early and change the averages.
            if (figures.empty() || *figure != 10000) return false;
            *figure = figures.front();
            figures.pop();
            return true;
        });
        Attach(kDin, m_video);
        EXPECT_EQ(m_render->RedrawLevel(), machine.restLevel);
        std::vector<std::string> seen;
        for (int i = 0; i < 5; ++i) {
            m_clock->Advance(2000);
            seen.push_back(std::to_string(m_render->LoadAverage()) + "/" + std::to_string(m_render->RedrawLevel()));
        }
        const std::string rest = std::to_string(machine.restLevel);
        // Each step gives (2 * old + figure) / 3, cut to a whole number, from a start of 5000:
        // 20000 / 3 = 6666, then 23332 / 3 = 7777. The level is 20 at 7777 and 8518, and back at
        // rest by 5678.
        EXPECT_EQ(seen, (std::vector<std::string>{"6666/" + rest, "7777/20", "8518/20", "5678/" + rest,
                                                  "3785/" + rest}))
            << machine.cores << " " << machine.memoryKb;
    }
}

TEST_F(AVRenderTest, TargetsArePreparedAndPaintedOverTheVideoAndAGoneElementLetsItsDeviceGo) {
    CComPtr<ui::Element> bar, ready;
    OnMain([&] {
        bar = ui::Element::Create(ui::Kind::kContainer);
        // Lies over the bottom 50 rows of the video, so the order of painting decides what shows
        // there.
        bar->SetRect({50, 400, 400, 50});
        bar->SetAttribute(L"background", L"#FF00FF00");
        m_window->AppendChild(bar->AsElement());
        ready = ui::Element::Create(ui::Kind::kContainer);
        ready->SetAttribute(L"needs-no-preparation", L"1");
        EXPECT_EQ(m_render->AddRenderTarget(nullptr, bar->AsElement(), 1), E_FAIL);
        EXPECT_EQ(m_render->AddRenderTarget(m_video->AsElement(), nullptr, 1), E_FAIL);
        EXPECT_EQ(m_render->AddRenderTarget(m_video->AsElement(), bar->AsElement(), 1), S_OK);
        EXPECT_EQ(m_render->AddRenderTarget(m_video->AsElement(), ready->AsElement(), 1), S_OK);
    });
    EXPECT_EQ(bar->Attribute(L"direct-paint"), L"1");
    // Preparation was asked for here too, but the element's own attribute rules it out, so it
    // stays unmarked.
    EXPECT_EQ(ready->Attribute(L"direct-paint"), L"");
    Attach(kDin, m_video);
    std::vector<uint8_t> red(4 * 4 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 255;
    const CBIBuffer frame(red);
    const AVVideoSize size{4, 4};
    for (int i = 0; i < 2; ++i) m_render->TakeFrame(kDin, &frame, &size, 0, 1);
    OnMain([] {});
    int32_t cx = 0, cy = 0;
    std::vector<uint8_t> screen;
    OnMain([&] { screen = ui::ScreenPixels(m_window->AsElement(), &cx, &cy); });
    ASSERT_EQ(cx, 500);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &screen[(size_t(y) * cx + x) * 4];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    EXPECT_EQ(pixel(200, 200), "0,0,255");  // the video
    // The video covers this point as well; green shows only if the bar is painted later.
    EXPECT_EQ(pixel(200, 420), "0,255,0");  // the bar over it, painted after it
    // The element goes: its device has no canvas any more.
    OnMain([&] { m_video->Destroy(); });
    EXPECT_EQ(m_render->TakeFrame(kDin, &frame, &size, 0, 1), E_FAIL);
    // Released on the main loop, so the local pointers are already empty when the test returns.
    OnMain([&] {
        bar.Release();
        ready.Release();
    });
}

}  // namespace
}  // namespace camera
