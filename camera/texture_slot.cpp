/*
 * Finds a texture by exact size or makes one, and keeps what it made for later uses. A hit renews
 * the entry's tick and order; a miss on a full cache first deletes the least recently used entry,
 * then creates. The last texture handed out is owned by the cache, so code that deletes entries
 * must also reset it.
 */
#include "camera/texture_slot.h"

#include <algorithm>

namespace camera {

Pellum32::HTEXTURE TextureSlot::Take(uint32_t width, uint32_t height, uint32_t now) {
    for (Entry& e : m_cache) {
        if (e.width == width && e.height == height) {
            e.lastUse = now;
            e.order = ++m_uses;
            return m_last = e.texture;
        }
    }
    if (m_cache.size() >= kMaxCached) {
        // Ticks wrap; the age since the use orders them.
        auto oldest = std::min_element(m_cache.begin(), m_cache.end(), [now](const Entry& a, const Entry& b) {
            // At tick 5, a use at tick 0xFFFFFFFE has age 7, although its tick is the larger
            // number.
            const uint32_t ageA = now - a.lastUse, ageB = now - b.lastUse;
            return ageA != ageB ? ageA > ageB : a.order < b.order;
        });
        // Last() must not hand out a deleted texture.
        if (oldest->texture == m_last) m_last = nullptr;
        Pellum32::DeleteTexture(oldest->texture);
        m_cache.erase(oldest);
    }
    Pellum32::HTEXTURE texture = Pellum32::CreateTexture(width, height);
    uint32_t w = 0, h = 0;
    if (!Pellum32::GetTextureSize(texture, &w, &h) || w != width || h != height) {
        Pellum32::DeleteTexture(texture);
        return m_last = nullptr;
    }
    Pellum32::SetTextureMode(texture, Pellum32::TextureMode{});
    Pellum32::SetTextureFilter(texture, Pellum32::kTextureFilterBilinear);
    m_cache.push_back({texture, width, height, now, ++m_uses});
    return m_last = texture;
}

void TextureSlot::Clear() {
    for (const Entry& e : m_cache) Pellum32::DeleteTexture(e.texture);
    m_cache.clear();
    m_last = nullptr;
}

}  // namespace camera
