// The graphics library's textures: 32-bit images the renderer writes decoded video into and the
// canvas draws from. Each is a cairo image surface whose bytes are the engine's B, G, R, A (cairo's
// ARGB32 on a little-endian machine). A texture is not locked: its writer (any thread) and its
// painter (the main loop) keep it under their own lock; lock and unlock bracket a direct write.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

typedef struct _cairo_surface cairo_surface_t;

namespace Pellum32 {

struct Texture;
using HTEXTURE = Texture*;

// The default mode is a zeroed record.
struct TextureMode {
    uint32_t dwWrap = 0;
    uint32_t dwBlend = 0;
};

struct TextureBits {
    uint8_t* pBits = nullptr;
    int32_t nPitch = 0;  // bytes per row
};

// Bilinear scaling when drawn.
inline constexpr uint32_t kTextureFilterBilinear = 0x3000000;

// Null (with a log line) when a side is 0 or over 8192, or cairo cannot make the surface.
HTEXTURE CreateTexture(uint32_t width, uint32_t height);
bool GetTextureSize(HTEXTURE texture, uint32_t* width, uint32_t* height);
HRESULT SetTextureMode(HTEXTURE texture, const TextureMode& mode);
HRESULT SetTextureFilter(HTEXTURE texture, uint32_t filter);
// Gives the pixels for writing (flushed first); unlock marks them dirty for cairo.
bool LockTextureBits(HTEXTURE texture, TextureBits* bits);
void UnlockTextureBits(HTEXTURE texture);
void DeleteTexture(HTEXTURE texture);

// For the canvas: the surface behind a texture and its filter.
cairo_surface_t* TextureSurface(HTEXTURE texture);
uint32_t TextureFilter(HTEXTURE texture);
// The number of textures alive, for tests of what is freed.
uint32_t LiveTextureCount();

}  // namespace Pellum32
