/*
 * Turns an element tree into cairo drawing. Draw does the work recursively: it moves the origin to
 * the element's corner, paints the element's own layers and then its children, so a later sibling
 * covers an earlier one. Elements with message handlers also get paint messages before and after
 * their children, and the sinks draw through a canvas wrapped round the same cairo context.
 * DrawToPng and PaintSubtree both end in Draw; they differ in the offset set beforehand, since
 * Draw itself adds the root's own position. The public functions assert that they run on the UI
 * thread.
 */
#include "platform/host/ui/element_painter.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <filesystem>

#include "platform/base/log.h"
#include "platform/host/mv_data.h"
#include "platform/host/mv_string.h"
#include "platform/host/ui/element.h"
#include "platform/host/ui/rd_canvas.h"
#include "platform/host/ui/template_loader.h"
#include "platform/host/ui/text_metrics.h"
#include "platform/host/ui/ui_thread.h"
#include "platform/host/ui/window_list.h"

namespace ui {
namespace {

// A window's name as a file name part: letters, digits, "-" and "_" stay, everything else (path
// separators and dots among them) becomes "_", so no name reaches outside the snapshot folder.
std::string FileNamePart(const std::wstring& name) {
    // A name L"Chat.1/a" gives "Chat_1_a". An empty name gives "window", so the file name keeps a
    // readable part after its index.
    std::string part;
    for (wchar_t c : name) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                           c == L'-' || c == L'_';
        // The cast loses nothing, because the characters that count as plain are all ASCII.
        part += plain ? static_cast<char>(c) : '_';
    }
    return part.empty() ? "window" : part;
}

// Splits 0xAARRGGBB into cairo's 0 to 1 range: 0xFF3C8CE7 becomes alpha 1.0, red 60/255, green
// 140/255 and blue 231/255.
void SetArgb(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

bool HasBorder(Kind kind) {
    return kind == Kind::kContainer || kind == Kind::kButton || kind == Kind::kEdit || kind == Kind::kWindow ||
           kind == Kind::kTabButton || kind == Kind::kCheckButton || kind == Kind::kListView ||
           kind == Kind::kProgressBar || kind == Kind::kConversationView;
}

// Stretches the picture to the element's box without keeping its proportions: a 64 by 32 image in
// a 32 by 32 box is scaled by 0.5 across and 1 down. An image that can't be resolved or loaded
// draws nothing.
void DrawImage(cairo_t* cr, const Element& e) {
    const std::optional<std::string> file = ResolveResourcePath(e.Attribute(L"image"));
    if (!file) return;
    cairo_surface_t* image = cairo_image_surface_create_from_png(file->c_str());
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        cairo_save(cr);
        // The clip is set before the scaling, so its rectangle is in the element's units and not
        // in image pixels.
        cairo_rectangle(cr, 0, 0, e.Rect().cx, e.Rect().cy);
        cairo_clip(cr);
        if (w > 0 && h > 0) cairo_scale(cr, double(e.Rect().cx) / w, double(e.Rect().cy) / h);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // This also runs after a failed load: cairo then returns a surface in an error state, which
    // may be destroyed like any other.
    cairo_surface_destroy(image);
}

// A part's own picture (a web control's page) fills the element's box.
void DrawPartPicture(cairo_t* cr, const Element& e) {
    std::vector<uint8_t> png;
    // The part is asked for a picture of the box's size, which is why it is painted below without
    // scaling.
    if (!e.Part() || !e.Part()->Picture(e.Rect().cx, e.Rect().cy, png)) return;
    struct Source {
        const std::vector<uint8_t>& bytes;
        size_t at = 0;
    } source{png};
    // Cairo pulls the bytes through a plain C callback, so the lambda captures nothing and keeps
    // its read position in the closure. The source and the vector outlive the call because
    // decoding finishes inside it.
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* s = static_cast<Source*>(closure);
            // A request beyond the end is an error, not a short read, and leaves the surface in an
            // error state, so a truncated picture is skipped. The subtraction can't wrap, since
            // `at` grows just by lengths that passed this check.
            if (s->bytes.size() - s->at < length) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(s->bytes.begin() + static_cast<std::ptrdiff_t>(s->at), length, data);
            s->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &source);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
    }
    cairo_surface_destroy(image);
}

void DrawText(cairo_t* cr, const Element& e) {
    const std::wstring text = e.ShownText();
    if (text.empty()) return;
    const FontMetrics& font = FindFont(e.Attribute(L"font"));
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // A monospace face's advance is about 0.6 of its size.
    cairo_set_font_size(cr, font.advance / 0.6);
    SetArgb(cr, e.TextColor());
    int line = 0;
    size_t start = 0;
    // The bound is inclusive so that text ending in a newline still counts its last, empty line.
    // L"a\nb" gives the ranges 0 to 1 and 2 to 3, then start becomes 4 and the loop ends.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(L'\n', start), text.size());
        const std::string utf8 = Util::Convert::Utf8FromWS(text.substr(start, end - start));
        // Cairo places text by its baseline, taken here as a quarter of the line height above the
        // line's bottom: with a height of 16 the baselines lie at 12, 28 and so on.
        cairo_move_to(cr, 0, font.lineHeight * (line + 1) - font.lineHeight / 4.0);
        cairo_show_text(cr, utf8.c_str());
        ++line;
        start = end + 1;
    }
}

// The paint pass of an element with a message hook: its sinks draw in its parent's coordinates,
// clipped to its rectangle.
void SendPaint(cairo_t* cr, Element& e, uint32_t message) {
    const RDRect& r = e.Rect();
    CComPtr<IMVData> record;
    Util::Data::CreateMVData(&record);
    cairo_save(cr);
    // Undoes the translation made by Draw, which puts the origin back at the parent's corner. The
    // surrounding save and restore also keep the clip and whatever state the sinks change from
    // reaching the next layer.
    cairo_translate(cr, -r.x, -r.y);
    // The canvas reaches from the parent's origin to the element's far corner, so the element's
    // rectangle fits in it in those coordinates.
    const CComPtr<IRDCanvas> canvas = WrapContext(cr, r.x + r.cx, r.y + r.cy);
    record->SetInterface("pCanvas", IID_OF(IRDCanvas), canvas);
    Util::RD::ClipRect(canvas, r);
    int64_t result = 0;
    e.SendMessage(message, record, &result);
    cairo_restore(cr);
}

void Draw(cairo_t* cr, Element& e) {
    // Returning here leaves out the children as well, so hiding an element hides its whole
    // subtree.
    if (!e.Visible()) return;
    const RDRect& r = e.Rect();
    // Read once, so the messages before and after the children go out or stay out together even if
    // a sink changes the handlers meanwhile.
    const bool hooked = e.HandlerCount() > 0;
    cairo_save(cr);
    cairo_translate(cr, r.x, r.y);
    // A colour value of 0 means no background, and what lies beneath stays visible.
    if (e.BackgroundColor()) {
        SetArgb(cr, e.BackgroundColor());
        cairo_rectangle(cr, 0, 0, r.cx, r.cy);
        cairo_fill(cr);
    }
    if (e.GetKind() == Kind::kProgressBar) {
        SetArgb(cr, 0xFF3C8CE7);
        // Progress is a percentage: 25 in a box 200 wide fills 50.
        cairo_rectangle(cr, 0, 0, r.cx * std::stod(e.Attribute(L"progress")) / 100.0, r.cy);
        cairo_fill(cr);
    }
    if (HasBorder(e.GetKind())) {
        SetArgb(cr, 0xFF9AA0A6);
        cairo_set_line_width(cr, 1);
        // The half-pixel inset centres the one-unit line on whole pixels: in a box 100 wide the
        // edges run at 0.5 and 99.5, so the stroke stays inside and isn't smeared over two pixels.
        cairo_rectangle(cr, 0.5, 0.5, r.cx - 1, r.cy - 1);
        cairo_stroke(cr);
    }
    DrawImage(cr, e);
    DrawPartPicture(cr, e);
    DrawText(cr, e);
    if (hooked) {
        // The first two messages go out over the element's own layers and under its children; 936
        // follows once the children are drawn and so lands on top of them.
        SendPaint(cr, e, 922);
        SendPaint(cr, e, 901);
    }
    if (e.GetKind() == Kind::kConversationView) {
        // Its items scroll: only what lies inside the view shows.
        cairo_rectangle(cr, 0, 0, r.cx, r.cy);
        // Placed after the view's own drawing, the clip holds for the children and the last paint
        // message, until the final restore lifts it.
        cairo_clip(cr);
    }
    // Iterates over a copy, which also holds references, so a paint sink that adds or removes
    // children can't invalidate the loop or free the child being drawn.
    for (const CComPtr<Element>& child : std::vector(e.Children())) Draw(cr, *child);
    if (hooked) SendPaint(cr, e, 936);
    cairo_restore(cr);
}

void Compose(cairo_surface_t* surface, Element& e) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Cancels the root's own position, which Draw adds again, so the root's corner lands at 0,0 of
    // the surface. The surface stays the caller's.
    cairo_translate(cr, -e.Rect().x, -e.Rect().y);
    Draw(cr, e);
    cairo_destroy(cr);
}

}  // namespace

HRESULT PaintSubtree(IRDElement* element, IRDCanvas* canvas) {
    AssertUiThread("PaintSubtree");
    Element* e = Element::From(element);
    cairo_t* cr = CanvasContext(canvas);
    RDRect at;
    if (!e || !cr || !Util::RD::GetRectInWindow(element, &at)) return E_INVALIDARG;
    cairo_save(cr);
    // Draw adds the element's position in its parent, so that is taken off first: with a window
    // position of 50 and a parent position of 10 the shift is 40, and Draw brings it to 50.
    cairo_translate(cr, at.x - e->Rect().x, at.y - e->Rect().y);
    Draw(cr, *e);
    cairo_restore(cr);
    return S_OK;
}

HRESULT DrawToPng(IRDElement* root, const std::string& file) {
    AssertUiThread("DrawToPng");
    Element* e = Element::From(root);
    if (!e || e->Rect().cx <= 0 || e->Rect().cy <= 0) return E_INVALIDARG;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (e->GetKind() == Kind::kWindow) {
        // A window composes its own screen, which is what the picture shows.
        if (!e->Screen().Fit(e->Rect().cx, e->Rect().cy)) return E_OUTOFMEMORY;
        Compose(e->Screen().Surface(), *e);
        if (FAILED(e->Screen().WritePng(file))) status = CAIRO_STATUS_WRITE_ERROR;
    } else {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, e->Rect().cx, e->Rect().cy);
        Compose(surface, *e);
        status = cairo_surface_write_to_png(surface, file.c_str());
        cairo_surface_destroy(surface);
    }
    // Drawing to a file is rare: give back the font caches, so nothing of them outlives the picture
    // (only while no texture, which a writer may hold on another thread, is alive).
    if (Pellum32::LiveTextureCount() == 0) {
        // Cairo goes first because its cached fonts hold fontconfig objects, which have to be
        // released before fontconfig shuts down.
        cairo_debug_reset_static_data();
        FcFini();
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        vxsyslog(VXLOG_ERROR, "UI", __LINE__, "snapshot %s not written: %s", file.c_str(), cairo_status_to_string(status));
        return E_FAIL;
    }
    return S_OK;
}

std::vector<std::string> SnapshotOpenWindows(const std::string& folder) {
    AssertUiThread("SnapshotOpenWindows");
    std::vector<std::string> files;
    std::error_code error;
    // The error code form doesn't throw. A folder that can't be made shows up later as files that
    // can't be written, which are then missing from the result.
    std::filesystem::create_directories(folder, error);
    size_t index = 0;
    for (const CComPtr<Element>& window : OpenWindows()) {
        // The index keeps two windows of one name apart.
        const std::string file = folder + "/" + std::to_string(index++) + "-" + FileNamePart(window->Name()) + ".png";
        if (SUCCEEDED(DrawToPng(window->AsElement(), file))) files.push_back(file);
    }
    return files;
}

}  // namespace ui
