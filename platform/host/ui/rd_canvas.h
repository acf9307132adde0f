// The framework's drawing surfaces: off-screen canvases the plug-in paints into (textures drawn
// scaled, canvases blended with alpha, clipping brackets), and the screen surface each window keeps,
// which its own painting composes and into which a canvas bound to the window is copied. A canvas is
// a cairo image surface; the bytes of every surface here are B, G, R, A. Main loop only (asserted),
// except that a texture may be drawn whose writer keeps it under its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/host/ui/pellum_textures.h"
#include "platform/host/ui/ui_interfaces.h"

typedef struct _cairo cairo_t;

struct IRDCanvas : IUnknown {
    static constexpr GUID kIid = com::MakeGuid("{6B0E1D52-2C4F-4B8A-9E57-3D1A4C7F0B21}");
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
};

namespace ui {

// A window's screen: what the window shows, as the last composition and the canvases copied in left it.
class ScreenSurface {
public:
    ScreenSurface() = default;
    ~ScreenSurface();
    ScreenSurface(const ScreenSurface&) = delete;
    ScreenSurface& operator=(const ScreenSurface&) = delete;
    // Makes it cx × cy (cleared) when it has another size; false when no surface can be made.
    bool Fit(int32_t cx, int32_t cy);
    cairo_surface_t* Surface() const { return m_pSurface; }
    HRESULT WritePng(const std::string& file) const;

private:
    cairo_surface_t* m_pSurface = nullptr;
};

// A canvas over a cairo context someone else owns (the painter's own pass); its size is the given one.
CComPtr<IRDCanvas> WrapContext(cairo_t* context, int32_t cx, int32_t cy);
// The cairo context behind a canvas of this framework, else null.
cairo_t* CanvasContext(IRDCanvas* canvas);
// The B, G, R, A bytes of a window's screen (rows top-down, cx × 4 bytes each); empty without one.
std::vector<uint8_t> ScreenPixels(IRDElement* window, int32_t* cx, int32_t* cy);

}  // namespace ui

namespace Util::RD {

// The window an element lies in (itself when it is one), null when it lies in none.
CComPtr<IRDElement> GetElementWindow(IRDElement* element);
// True while the element is an element of this framework that has not been destroyed.
bool IsValidElement(IUnknown* element);

namespace DPI {
// An off-screen canvas of cx × cy pixels, transparent.
HRESULT CreateCanvas(int32_t cx, int32_t cy, IRDCanvas** out);
// Draws the texture scaled into `rect` (mode 2: stretch to the rectangle), bilinear when its filter
// says so; clipping is the canvas's.
HRESULT DrawTexture(IRDCanvas* canvas, Pellum32::HTEXTURE texture, const RDRect& rect, uint32_t mode);
// Draws the whole of `source` at `rect`'s corner with `alpha` (0-255).
HRESULT DrawBitmapEx(IRDCanvas* canvas, IRDCanvas* source, const RDRect& rect, uint8_t alpha);
}  // namespace DPI

// Clipping brackets: save gives a level for the restore; the clip narrows to `rect`.
int32_t SaveDC(IRDCanvas* canvas);
HRESULT ClipRect(IRDCanvas* canvas, const RDRect& rect);
HRESULT RestoreDC(IRDCanvas* canvas, int32_t level);
// Binds a canvas to a window, whose screen a later GdiTransCanvas copies it into.
HRESULT SetCanvasWindow(IRDCanvas* canvas, IRDElement* window);
// Copies `rect` of the canvas into the same place of its window's screen with `alpha`.
HRESULT GdiTransCanvas(IRDCanvas* canvas, const RDRect& rect, uint8_t alpha);

}  // namespace Util::RD

namespace Util::RD {
// The element's rectangle in its window's coordinates; false when it lies in no window.
bool GetRectInWindow(IRDElement* element, RDRect* rect);
}  // namespace Util::RD
