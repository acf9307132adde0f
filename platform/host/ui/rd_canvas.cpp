/*
 * Implements canvases and window screens over cairo. Canvas wraps a cairo context, either on a
 * surface of its own or borrowed from a painter, and the free functions reach it from an IRDCanvas
 * through CanvasOf, refusing other implementations. A picture is drawn on a canvas, and
 * GdiTransCanvas copies it into the ScreenSurface of the bound window, where ScreenPixels and
 * WritePng can read it. SetCanvasWindow must come before that copy, because the binding names the
 * target.
 */
#include "platform/host/ui/rd_canvas.h"

#include <cairo.h>

#include <cstring>
#include <vector>

#include "platform/base/log.h"
#include "platform/com/host_object.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/ui_thread.h"

namespace ui {
namespace {

// Identifies the Canvas class itself and differs from the interface's id only in the last byte. A
// query for it yields a Canvas pointer, not an interface pointer.
constexpr GUID kCanvasImpl = com::MakeGuid("{6B0E1D52-2C4F-4B8A-9E57-3D1A4C7F0B22}");
constexpr int32_t kMaxSide = 8192;

class Canvas final : public com::HostObject<IRDCanvas> {
public:
    // Owns a new surface when `context` is null, else draws into the given context.
    Canvas(int32_t cx, int32_t cy, cairo_t* context) : m_cx(cx), m_cy(cy) {
        if (context) {
            // Takes a reference, so the destructor can release the context the same way in both
            // cases. m_pSurface stays null and marks the borrowed case.
            m_pContext = cairo_reference(context);
            return;
        }
        m_pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
        // A failed surface yields a context in an error state, so Ok() needs to look only at the
        // context.
        m_pContext = cairo_create(m_pSurface);
    }
    ~Canvas() {
        cairo_destroy(m_pContext);
        if (m_pSurface) cairo_surface_destroy(m_pSurface);
    }
    bool Ok() const { return cairo_status(m_pContext) == CAIRO_STATUS_SUCCESS; }

    // The framework's own canvases also answer with their implementation, unreferenced.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // No reference is added, so whoever asks must not release the result and may use it only
        // while holding the canvas itself.
        if (out && iid == kCanvasImpl) {
            *out = this;
            return S_OK;
        }
        return HostObject::QueryInterface(iid, out);
    }
    int32_t GetWidth() override { return m_cx; }
    int32_t GetHeight() override { return m_cy; }

    cairo_t* Context() const { return m_pContext; }
    // A borrowed context has no surface here, so its target is returned. Neither case adds a
    // reference.
    cairo_surface_t* Surface() const { return m_pSurface ? m_pSurface : cairo_get_target(m_pContext); }
    CComPtr<IRDElement> m_window;
    // The number of SaveDC calls not yet restored. The save and restore pairs inside the drawing
    // functions balance themselves and are not counted.
    int32_t m_nLevel = 0;

private:
    const int32_t m_cx, m_cy;
    cairo_surface_t* m_pSurface = nullptr;
    cairo_t* m_pContext = nullptr;
};

Canvas* CanvasOf(IRDCanvas* canvas) {
    void* impl = nullptr;
    if (!canvas || FAILED(canvas->QueryInterface(kCanvasImpl, &impl))) return nullptr;
    // The cast is exact because QueryInterface stored a Canvas pointer in the void pointer.
    return static_cast<Canvas*>(impl);
}

}  // namespace

ScreenSurface::~ScreenSurface() {
    if (m_pSurface) cairo_surface_destroy(m_pSurface);
}

bool ScreenSurface::Fit(int32_t cx, int32_t cy) {
    // Checked before the old surface is touched, so a refused size leaves the present picture in
    // place.
    if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) return false;
    // The same size keeps the surface with its pixels; nothing is cleared on this path.
    if (m_pSurface && cairo_image_surface_get_width(m_pSurface) == cx &&
        cairo_image_surface_get_height(m_pSurface) == cy)
        return true;
    // Surface() hands out an uncounted pointer, so one fetched before a change of size must be
    // fetched again afterwards.
    if (m_pSurface) cairo_surface_destroy(m_pSurface);
    m_pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
    return cairo_surface_status(m_pSurface) == CAIRO_STATUS_SUCCESS;
}

HRESULT ScreenSurface::WritePng(const std::string& file) const {
    if (!m_pSurface) return E_FAIL;
    const cairo_status_t status = cairo_surface_write_to_png(m_pSurface, file.c_str());
    if (status == CAIRO_STATUS_SUCCESS) return S_OK;
    vxsyslog(VXLOG_ERROR, "UI", __LINE__, "screen %s not written: %s", file.c_str(), cairo_status_to_string(status));
    return E_FAIL;
}

CComPtr<IRDCanvas> WrapContext(cairo_t* context, int32_t cx, int32_t cy) {
    CComPtr<IRDCanvas> canvas(new Canvas(cx, cy, context));
    return canvas;
}

cairo_t* CanvasContext(IRDCanvas* canvas) {
    Canvas* c = CanvasOf(canvas);
    return c ? c->Context() : nullptr;
}

std::vector<uint8_t> ScreenPixels(IRDElement* window, int32_t* cx, int32_t* cy) {
    Element* e = Element::From(window);
    cairo_surface_t* surface = e ? e->Screen().Surface() : nullptr;
    if (!surface) return {};
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    // Copies row by row because the surface's rows are stride bytes apart while the result is
    // packed. At width 10, row 2 starts at byte 80 of the result and at 2 × stride in the surface.
    for (int y = 0; y < h; ++y) std::memcpy(&pixels[size_t(y) * w * 4], data + size_t(y) * stride, size_t(w) * 4);
    if (cx) *cx = w;
    if (cy) *cy = h;
    return pixels;
}

}  // namespace ui

namespace Util::RD {

CComPtr<IRDElement> GetElementWindow(IRDElement* element) {
    for (ui::Element* e = ui::Element::From(element); e; e = e->Parent()) {
        if (e->GetKind() == ui::Kind::kWindow) return CComPtr<IRDElement>(e->AsElement());
    }
    return {};
}

bool IsValidElement(IUnknown* element) {
    ui::Element* e = ui::Element::From(element);
    return e && !e->IsDestroyed();
}

bool GetRectInWindow(IRDElement* element, RDRect* rect) {
    ui::Element* e = ui::Element::From(element);
    if (!e || !rect) return false;
    RDRect r = e->Rect();
    // Adds up the corners of the ancestors below the window. A button at (5, 5) in a panel at (10,
    // 20) gives (15, 25), wherever the window stands. If the chain ends without a window, the
    // result is false and `rect` is left unwritten.
    for (ui::Element* p = e; p->GetKind() != ui::Kind::kWindow; p = p->Parent()) {
        if (!p->Parent()) return false;
        // A window's own corner is on the desktop; what lies in it counts from its corner.
        if (p->Parent()->GetKind() == ui::Kind::kWindow) break;
        r.x += p->Parent()->Rect().x;
        r.y += p->Parent()->Rect().y;
    }
    // The window's own rectangle has its desktop position, so in its own coordinates the corner
    // becomes (0, 0).
    if (e->GetKind() == ui::Kind::kWindow) r.x = r.y = 0;
    *rect = r;
    return true;
}

namespace DPI {

HRESULT CreateCanvas(int32_t cx, int32_t cy, IRDCanvas** out) {
    ui::AssertUiThread("CreateCanvas");
    if (!out) return E_POINTER;
    *out = nullptr;
    if (cx <= 0 || cy <= 0 || cx > ui::kMaxSide || cy > ui::kMaxSide) return E_INVALIDARG;
    CComPtr<ui::Canvas> canvas(new ui::Canvas(cx, cy, nullptr));
    // On this exit the local pointer frees the canvas, and `out` is still null.
    if (!canvas->Ok()) return E_OUTOFMEMORY;
    *out = canvas.Detach();
    return S_OK;
}

HRESULT DrawTexture(IRDCanvas* canvas, Pellum32::HTEXTURE texture, const RDRect& rect, uint32_t mode) {
    cairo_t* cr = ui::CanvasContext(canvas);
    cairo_surface_t* surface = Pellum32::TextureSurface(texture);
    if (!cr || !surface || mode != 2 || rect.cx <= 0 || rect.cy <= 0) return E_INVALIDARG;
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    cairo_save(cr);
    cairo_translate(cr, rect.x, rect.y);
    // From here on, coordinates are texture pixels: a 640 × 480 texture in a 320 × 240 rectangle
    // scales by 0.5 both ways. That is why the fill below covers w × h and not the size of `rect`.
    cairo_scale(cr, double(rect.cx) / w, double(rect.cy) / h);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Filter and extend belong to the source pattern, so they must be set after
    // cairo_set_source_surface has installed it.
    cairo_pattern_set_filter(cairo_get_source(cr), Pellum32::TextureFilter(texture) == Pellum32::kTextureFilterBilinear
                                                       ? CAIRO_FILTER_BILINEAR
                                                       : CAIRO_FILTER_FAST);
    // Repeats the edge pixels outward, so bilinear scaling does not blend the border with
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
    return S_OK;
}

HRESULT DrawBitmapEx(IRDCanvas* canvas, IRDCanvas* source, const RDRect& rect, uint8_t alpha) {
    cairo_t* cr = ui::CanvasContext(canvas);
    ui::Canvas* from = ui::CanvasOf(source);
    if (!cr || !from) return E_INVALIDARG;
    cairo_save(cr);
    // Only the corner of `rect` counts; its width and height neither scale nor clip the source.
    cairo_set_source_surface(cr, from->Surface(), rect.x, rect.y);
    cairo_paint_with_alpha(cr, alpha / 255.0);
    cairo_restore(cr);
    return S_OK;
}

}  // namespace DPI

int32_t SaveDC(IRDCanvas* canvas) {
    ui::Canvas* c = ui::CanvasOf(canvas);
    if (!c) return 0;
    cairo_save(c->Context());
    // The first save returns 1, so 0 can stand for a canvas that was refused.
    return ++c->m_nLevel;
}

HRESULT ClipRect(IRDCanvas* canvas, const RDRect& rect) {
    cairo_t* cr = ui::CanvasContext(canvas);
    if (!cr) return E_INVALIDARG;
    cairo_rectangle(cr, rect.x, rect.y, rect.cx, rect.cy);
    // The new clip is intersected with the present one, so it can only shrink. Getting a wider one
    // back takes a RestoreDC to a level saved earlier.
    cairo_clip(cr);
    return S_OK;
}

HRESULT RestoreDC(IRDCanvas* canvas, int32_t level) {
    ui::Canvas* c = ui::CanvasOf(canvas);
    if (!c || level <= 0 || level > c->m_nLevel) return E_INVALIDARG;
    // Undoes the given level and those above it. With three saves open, level 2 restores twice and
    // leaves one open.
    for (; c->m_nLevel >= level; --c->m_nLevel) cairo_restore(c->Context());
    return S_OK;
}

HRESULT SetCanvasWindow(IRDCanvas* canvas, IRDElement* window) {
    ui::Canvas* c = ui::CanvasOf(canvas);
    if (!c) return E_INVALIDARG;
    // Any element inside the window will do as the argument. A failed lookup also clears an
    // earlier binding.
    c->m_window = GetElementWindow(window);
    return c->m_window ? S_OK : E_INVALIDARG;
}

HRESULT GdiTransCanvas(IRDCanvas* canvas, const RDRect& rect, uint8_t alpha) {
    ui::AssertUiThread("GdiTransCanvas");
    ui::Canvas* c = ui::CanvasOf(canvas);
    ui::Element* window = c ? ui::Element::From(c->m_window) : nullptr;
    // The canvas's reference keeps the window object in memory but does not stop it being
    // destroyed, so that is checked at each copy.
    if (!window || window->IsDestroyed()) return E_INVALIDARG;
    ui::ScreenSurface& screen = window->Screen();
    // A screen is made only when the window has none; an existing one is not resized here.
    if (!screen.Surface() && !screen.Fit(window->Rect().cx, window->Rect().cy)) return E_FAIL;
    cairo_surface_flush(c->Surface());
    cairo_t* cr = cairo_create(screen.Surface());
    cairo_rectangle(cr, rect.x, rect.y, rect.cx, rect.cy);
    // Limits the paint to `rect`; without the clip, it would reach the whole screen surface.
    cairo_clip(cr);
    cairo_set_source_surface(cr, c->Surface(), 0, 0);
    // At 255 the canvas's pixels replace those of the screen, transparency included. Below that
    // they are blended over what is there, so 51 paints at 0.2.
    cairo_set_operator(cr, alpha == 255 ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(cr, alpha / 255.0);
    cairo_destroy(cr);
    return S_OK;
}

}  // namespace Util::RD
