// One texture slot of a video canvas: the texture last used and a cache of textures by size, so a
// stream that changes size does not allocate a texture per frame. At most seven are cached; the
// least recently used goes first. Not locked: the canvas record's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/ui/pellum_textures.h"

namespace camera {

class TextureSlot {
public:
    static constexpr size_t kMaxCached = 7;

    TextureSlot() = default;
    ~TextureSlot() { Clear(); }
    TextureSlot(const TextureSlot&) = delete;
    TextureSlot& operator=(const TextureSlot&) = delete;

    // The cached texture of this size, else a new one (null when none of exactly that size can be
    // made); it becomes the last used. `now` is the tick of the use.
    Pellum32::HTEXTURE Take(uint32_t width, uint32_t height, uint32_t now);
    Pellum32::HTEXTURE Last() const { return m_last; }
    // Deletes every cached texture.
    void Clear();
    size_t CachedCount() const { return m_cache.size(); }

private:
    struct Entry {
        Pellum32::HTEXTURE texture;
        uint32_t width, height;
        uint32_t lastUse;
        uint64_t order;  // breaks ties of uses within one tick
    };
    std::vector<Entry> m_cache;
    Pellum32::HTEXTURE m_last = nullptr;
    uint64_t m_uses = 0;
};

}  // namespace camera
