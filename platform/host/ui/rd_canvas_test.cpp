/*
 * Checks drawing pixel by pixel, then the paint messages that carry a canvas to sinks, the
 * numbered paint operations, an element's bag and the message window. Work on elements and
 * canvases runs inside UiDriver::OnMain, and results are read back as raw bytes. Solid textures of
 * one or two pixels stretched over a rectangle serve as paint, so the expected colour of a pixel
 * is known exactly. Textures are plain handles, so each test that makes them also deletes them,
 * while canvases and elements are held by CComPtr.
 */
#include "platform/host/ui/rd_canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/com/host_object.h"
#include "platform/host/message_window.h"
#include "platform/host/mv_data.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/element_painter.h"
#include "platform/host/ui/numbered_ops.h"
#include "platform/host/ui/testing/ui_test_fixture.h"

namespace ui {
namespace {

using testing::UiDriver;

// B, G, R, A of a canvas's pixel.
std::string PixelOf(IRDCanvas* canvas, int x, int y) {
    // Holds a reference for the whole call, because the cairo surface and the pixel pointer below
    // are borrowed from the canvas.
    CComPtr<IRDCanvas> hold(canvas);
    cairo_t* cr = CanvasContext(canvas);
    cairo_surface_t* surface = cairo_get_target(cr);
    // Cairo may still have drawing pending; without the flush the bytes read directly from memory
    // could be stale.
    cairo_surface_flush(surface);
    // Rows lie a stride apart, which may be more than width * 4, so pixel (3, 3) starts at 3 *
    // stride + 12. Nothing is range-checked: x and y must lie inside the canvas.
    const uint8_t* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4;
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// The caller owns the returned texture and has to pass it to DeleteTexture.
Pellum32::HTEXTURE SolidTexture(uint32_t w, uint32_t h, const uint8_t bgra[4]) {
    Pellum32::HTEXTURE texture = Pellum32::CreateTexture(w, h);
    Pellum32::TextureBits bits;
    EXPECT_TRUE(Pellum32::LockTextureBits(texture, &bits));
    // Rows are found through nPitch rather than w * 4, as a row may be padded.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) std::copy_n(bgra, 4, bits.pBits + y * bits.nPitch + x * 4);
    // Ends the write access; bits.pBits is not to be used after this.
    Pellum32::UnlockTextureBits(texture);
    return texture;
}

// Logs every message it gets, noting whether a canvas came with it, and paints on message 901 if a
// texture was set. The log is one string, so a test can compare order, number and canvas of the
// messages in one go.
class PaintRecorder final : public com::HostObject<IElementPaintSink> {
public:
    HRESULT OnMessage(IRDElement*, uint32_t message, IMVData* record, int64_t*) override {
        CComPtr<IRDCanvas> canvas;
        const bool hasCanvas = SUCCEEDED(record->GetInterface("pCanvas", IID_OF(IRDCanvas), canvas.ppv()));
        messages += std::to_string(message) + (hasCanvas ? "+canvas " : " ");
        // The target of 1000 x 1000 is far larger than the window under test, so only clipping can
        // keep the colour inside the element.
        if (message == 901 && texture) Util::RD::DPI::DrawTexture(canvas, texture, {0, 0, 1000, 1000}, 2);
        return S_OK;
    }
    std::string messages;
    Pellum32::HTEXTURE texture = nullptr;
};

class RDCanvasTest : public testing::UiTest {};

TEST_F(RDCanvasTest, TexturesAreDrawnScaledAndClippedAndCanvasesBlended) {
    UiDriver::OnMain([] {
        const uint8_t red[4] = {0, 0, 255, 255};
        Pellum32::HTEXTURE texture = SolidTexture(2, 1, red);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(Pellum32::GetTextureSize(texture, &w, &h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(2u, 1u));
        EXPECT_EQ(Pellum32::SetTextureFilter(texture, Pellum32::kTextureFilterBilinear), S_OK);
        CComPtr<IRDCanvas> canvas;
        ASSERT_EQ(Util::RD::DPI::CreateCanvas(8, 4, &canvas), S_OK);
        // Clipped to the left half, the texture stretched over the whole canvas fills only that half.
        const int32_t level = Util::RD::SaveDC(canvas);
        // The clip covers columns 0 to 3. It is undone by restoring the level saved before it;
        // left in place, it would cut off the blend into columns 4 to 7 further down.
        Util::RD::ClipRect(canvas, {0, 0, 4, 4});
        EXPECT_EQ(Util::RD::DPI::DrawTexture(canvas, texture, {0, 0, 8, 4}, 2), S_OK);
        EXPECT_EQ(Util::RD::RestoreDC(canvas, level), S_OK);
        EXPECT_EQ(PixelOf(canvas, 0, 0), "0,0,255,255");
        EXPECT_EQ(PixelOf(canvas, 3, 3), "0,0,255,255");
        // Column 4 is the first one outside the clip. It also shows that a new canvas starts out
        // fully transparent.
        EXPECT_EQ(PixelOf(canvas, 4, 0), "0,0,0,0");
        // The same call that succeeded with 2 as its last argument is refused with 1.
        EXPECT_EQ(Util::RD::DPI::DrawTexture(canvas, texture, {0, 0, 8, 4}, 1), E_INVALIDARG);
        // Half-transparent over the empty right half.
        CComPtr<IRDCanvas> blue;
        ASSERT_EQ(Util::RD::DPI::CreateCanvas(4, 4, &blue), S_OK);
        const uint8_t bluePixel[4] = {255, 0, 0, 255};
        Pellum32::HTEXTURE blueTexture = SolidTexture(1, 1, bluePixel);
        Util::RD::DPI::DrawTexture(blue, blueTexture, {0, 0, 4, 4}, 2);
        // Opaque blue at 128 of 255 over transparent pixels gives 255 * 128 / 255 = 128 for both
        // blue and alpha. The colour is stored multiplied by its alpha, hence 128,0,0,128 and not
        // 255,0,0,128.
        EXPECT_EQ(Util::RD::DPI::DrawBitmapEx(canvas, blue, {4, 0, 4, 4}, 128), S_OK);
        EXPECT_EQ(PixelOf(canvas, 5, 1), "128,0,0,128");
        EXPECT_EQ(PixelOf(canvas, 1, 1), "0,0,255,255");
        Pellum32::DeleteTexture(texture);
        Pellum32::DeleteTexture(blueTexture);
        EXPECT_EQ(Pellum32::CreateTexture(0, 1), nullptr);
    });
}

TEST_F(RDCanvasTest, PaintSinksDrawIntoTheWindowsScreenAndACanvasCopiesIntoIt) {
    const std::string png = (std::filesystem::temp_directory_path() / "nex_rd_canvas_screen.png").string();
    UiDriver::OnMain([&] {
        CComPtr<Element> window(Element::Create(Kind::kWindow));
        window->SetRect({300, 300, 40, 30});
        window->ShowWindow(5);
        CComPtr<Element> video(Element::Create(Kind::kContainer));
        // Covers columns 10 to 29 and rows 10 to 19 of the window; the pixels probed below are
        // chosen around these edges.
        video->SetRect({10, 10, 20, 10});
        window->AppendChild(video->AsElement());
        CComPtr<PaintRecorder> sink(new PaintRecorder);
        const uint8_t green[4] = {0, 255, 0, 255};
        sink->texture = SolidTexture(1, 1, green);
        video->AddHandler(sink);
        ASSERT_EQ(DrawToPng(window->AsElement(), png), S_OK);
        // Comparing the whole string proves that one paint sends these three messages once each,
        // in this order, each with a canvas.
        EXPECT_EQ(sink->messages, "922+canvas 901+canvas 936+canvas ");
        int32_t cx = 0, cy = 0;
        std::vector<uint8_t> screen = ScreenPixels(window->AsElement(), &cx, &cy);
        ASSERT_EQ(std::make_pair(cx, cy), std::make_pair(40, 30));
        // Captures screen by reference, so after screen is read anew below the same lambda looks
        // at the new pixels. Alpha is left out.
        auto pixel = [&](int x, int y) {
            const uint8_t* p = &screen[(size_t(y) * cx + x) * 4];
            return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        };
        // The sink painted over the whole canvas; only the element's rectangle shows it.
        EXPECT_EQ(pixel(15, 15), "0,255,0");
        EXPECT_EQ(pixel(5, 5), "255,255,255");
        EXPECT_EQ(pixel(31, 15), "255,255,255");

        // A canvas bound to the window lands on its screen over the rectangle given.
        CComPtr<IRDCanvas> canvas;
        ASSERT_EQ(Util::RD::DPI::CreateCanvas(40, 30, &canvas), S_OK);
        const uint8_t red[4] = {0, 0, 255, 255};
        Pellum32::HTEXTURE redTexture = SolidTexture(1, 1, red);
        Util::RD::DPI::DrawTexture(canvas, redTexture, {0, 0, 40, 30}, 2);
        EXPECT_EQ(Util::RD::GdiTransCanvas(canvas, {0, 0, 5, 5}, 255), E_INVALIDARG);  // not bound
        // The canvas is bound through the inner element, yet the rectangle counts from the
        // window's corner: (4, 4) turns red although the element starts at (10, 10).
        ASSERT_EQ(Util::RD::SetCanvasWindow(canvas, video->AsElement()), S_OK);
        ASSERT_EQ(Util::RD::GdiTransCanvas(canvas, {0, 0, 5, 5}, 255), S_OK);
        screen = ScreenPixels(window->AsElement(), &cx, &cy);
        EXPECT_EQ(pixel(4, 4), "0,0,255");
        // First pixel outside the 5 x 5 rectangle, so the copy must stop at column and row 4.
        EXPECT_EQ(pixel(5, 5), "255,255,255");
        EXPECT_EQ(pixel(15, 15), "0,255,0");
        RDRect inWindow;
        ASSERT_TRUE(Util::RD::GetRectInWindow(video->AsElement(), &inWindow));
        EXPECT_EQ(std::make_pair(inWindow.x, inWindow.cx), std::make_pair(10, 20));
        // The sink is taken off before its texture is deleted, so no later paint can make it draw
        // with a dead handle.
        video->RemoveHandler(sink);
        Pellum32::DeleteTexture(sink->texture);
        Pellum32::DeleteTexture(redTexture);
        window->Destroy();
    });
    std::filesystem::remove(png);
}

TEST_F(RDCanvasTest, TheNumberedPaintOperationsReadAndSetTheElementsAttributes) {
    UiDriver::OnMain([] {
        CComPtr<Element> e(Element::Create(Kind::kContainer));
        auto call = [&](uint32_t number, int64_t value = 0) {
            OpArgs args;
            args.value = value;
            EXPECT_EQ(CallNumberedOp(OpObject::kElement, number, e->AsElement(), args), S_OK) << number;
            return args.result;
        };
        // Values read while none of the attributes is set. Operation 86 answers the reverse of
        // half-alpha: 1 without it, 0 once it is "1".
        EXPECT_EQ(call(86), 1);
        EXPECT_EQ(call(149), 0);
        EXPECT_EQ(call(165), 0);
        e->SetAttribute(L"half-alpha", L"1");
        e->SetAttribute(L"z-order", L"3");
        e->SetAttribute(L"needs-no-preparation", L"1");
        EXPECT_EQ(call(86), 0);
        EXPECT_EQ(call(149), 3);
        EXPECT_EQ(call(165), 1);
        call(166, 1);
        // Both attributes are expected to read "1" although this call passes 0, so a zero argument
        // must not clear either of them.
        call(77, 0);
        EXPECT_EQ(e->Attribute(L"direct-paint"), L"1");
        EXPECT_EQ(e->Attribute(L"child-window-prepared"), L"1");
    });
}

TEST_F(RDCanvasTest, AnElementKeepsTheBagItIsGivenUntilItIsDestroyed) {
    UiDriver::OnMain([] {
        CComPtr<Element> e(Element::Create(Kind::kContainer));
        CComPtr<IMVData> bag;
        // S_FALSE is a success code, so SUCCEEDED alone does not tell a caller that there is a
        // bag; the pointer stays null.
        EXPECT_EQ(e->GetBag(&bag), S_FALSE);
        EXPECT_FALSE(bag);
        Util::Data::CreateMVData(&bag);
        bag->SetUInt64("CAVCanvasRender_u64Key", 5);
        e->SetBag(bag);
        CComPtr<IMVData> again;
        ASSERT_EQ(e->GetBag(&again), S_OK);
        uint64_t value = 0;
        again->GetUInt64("CAVCanvasRender_u64Key", &value);
        EXPECT_EQ(value, 5u);
        e->Destroy();
        // Drops the test's own reference so that the out pointer is empty before it is filled
        // again.
        again.Release();
        EXPECT_EQ(e->GetBag(&again), S_FALSE);
    });
}

TEST_F(RDCanvasTest, AMessageWindowRunsMessagesPostedFromAnyThreadOnTheMainLoop) {
    std::vector<uint32_t> seen;
    std::atomic<bool> onMain{true};
    std::unique_ptr<host::MessageWindow> window;
    UiDriver::OnMain([&] {
        window = std::make_unique<host::MessageWindow>([&](uint32_t message, uint64_t, int64_t) {
            // Once false, the flag stays false, so a single message on a wrong thread fails the
            // test.
            onMain = onMain && Util::Misc::GetMainThreadLoop()->BelongsToCurrentThread();
            seen.push_back(message);
        });
    });
    std::thread poster([&] {
        for (uint32_t m : {1025u, 1026u}) EXPECT_TRUE(window->PostMessage(m, 0, 0));
    });
    poster.join();
    // An empty task sent through the main loop behind the two posted messages: when it returns,
    // both have been handled and seen can be read here.
    UiDriver::OnMain([] {});
    EXPECT_EQ(seen, (std::vector<uint32_t>{1025, 1026}));
    EXPECT_TRUE(onMain);
    // Destroyed with a message queued: the message is dropped.
    UiDriver::OnMain([&] {
        // Posting and destroying happen in one task on the main loop, so the loop has no chance to
        // deliver the message in between.
        window->PostMessage(1027, 0, 0);
        window.reset();
    });
    // Gives the loop another turn, in which a message that had not been dropped would show up as a
    // third entry.
    UiDriver::OnMain([] {});
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace ui
