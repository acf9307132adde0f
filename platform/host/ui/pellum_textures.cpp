/*
 * Keeps cairo image surfaces behind texture handles. CreateTexture returns a heap record that owns
 * its surface, LockTextureBits and UnlockTextureBits bracket direct pixel writes, and
 * DeleteTexture frees the record and drops the surface. A handle is a plain pointer to that
 * record, so it must not be used after DeleteTexture.
 */
#include "platform/host/ui/pellum_textures.h"

#include <cairo.h>

#include <atomic>

#include "platform/base/log.h"

namespace Pellum32 {

struct Texture {
    cairo_surface_t* surface;
    TextureMode mode;
    uint32_t filter = 0;
};

namespace {
constexpr uint32_t kMaxSide = 8192;
// Atomic, so that creations and deletions on different threads do not lose a count.
std::atomic<uint32_t> g_live{0};
}  // namespace

HTEXTURE CreateTexture(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        vxsyslog(VXLOG_WARNING, "Pellum32", __LINE__, "no texture of %ux%u", width, height);
        return nullptr;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    // On failure cairo returns an error surface rather than null, so the status has to be tested,
    // not the pointer.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        vxsyslog(VXLOG_WARNING, "Pellum32", __LINE__, "texture of %ux%u: %s", width, height,
                 cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Counted only after both failure exits, so each increment has a handle whose deletion takes
    // it back.
    ++g_live;
    return new Texture{surface};
}

bool GetTextureSize(HTEXTURE texture, uint32_t* width, uint32_t* height) {
    if (!texture || !width || !height) return false;
    *width = static_cast<uint32_t>(cairo_image_surface_get_width(texture->surface));
    *height = static_cast<uint32_t>(cairo_image_surface_get_height(texture->surface));
    return true;
}

HRESULT SetTextureMode(HTEXTURE texture, const TextureMode& mode) {
    if (!texture) return E_INVALIDARG;
    texture->mode = mode;
    return S_OK;
}

HRESULT SetTextureFilter(HTEXTURE texture, uint32_t filter) {
    if (!texture) return E_INVALIDARG;
    texture->filter = filter;
    return S_OK;
}

bool LockTextureBits(HTEXTURE texture, TextureBits* bits) {
    if (!texture || !bits) return false;
    // Completes cairo's pending drawing, so the bytes handed out are current.
    cairo_surface_flush(texture->surface);
    bits->pBits = cairo_image_surface_get_data(texture->surface);
    // Writers must step from row to row by this value, not by a width they work out themselves.
    bits->nPitch = cairo_image_surface_get_stride(texture->surface);
    return bits->pBits != nullptr;
}

void UnlockTextureBits(HTEXTURE texture) {
    if (texture) cairo_surface_mark_dirty(texture->surface);
}

void DeleteTexture(HTEXTURE texture) {
    if (!texture) return;
    cairo_surface_destroy(texture->surface);
    delete texture;
    --g_live;
}

cairo_surface_t* TextureSurface(HTEXTURE texture) { return texture ? texture->surface : nullptr; }

uint32_t TextureFilter(HTEXTURE texture) { return texture ? texture->filter : 0; }

uint32_t LiveTextureCount() { return g_live.load(); }

}  // namespace Pellum32
