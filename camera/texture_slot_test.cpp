#include "camera/texture_slot.h"

#include <gtest/gtest.h>

namespace camera {
namespace {

TEST(TextureSlotTest, AnEighthSizeDeletesTheLeastRecentlyUsedTexture) {
    const uint32_t before = Pellum32::LiveTextureCount();
    {
        TextureSlot slot;
        std::vector<Pellum32::HTEXTURE> made;
        for (uint32_t i = 1; i <= 7; ++i) made.push_back(slot.Take(i, 1, 100));
        // Size 1 is used again later in the same tick, so size 2 is now the oldest.
        EXPECT_EQ(slot.Take(1, 1, 100), made[0]);
        EXPECT_EQ(slot.CachedCount(), 7u);
        const Pellum32::HTEXTURE eighth = slot.Take(8, 1, 101);
        ASSERT_NE(eighth, nullptr);
        EXPECT_EQ(slot.Last(), eighth);
        EXPECT_EQ(slot.CachedCount(), 7u);
        EXPECT_EQ(Pellum32::LiveTextureCount(), before + 7);
        EXPECT_EQ(slot.Take(1, 1, 102), made[0]);
        for (uint32_t i = 3; i <= 7; ++i) EXPECT_EQ(slot.Take(i, 1, 103), made[i - 1]) << i;
        // Size 2 was the one deleted: it comes back as a new texture, in place of size 8.
        slot.Take(2, 1, 104);
        EXPECT_EQ(slot.Take(8, 1, 105) == eighth, false);
    }
    EXPECT_EQ(Pellum32::LiveTextureCount(), before);
}

TEST(TextureSlotTest, ASizeNoTextureHasGivesNone) {
    TextureSlot slot;
    const struct {
        uint32_t w, h;
    } kCases[] = {{0, 4}, {4, 0}, {8193, 1}, {1, 8193}};
    for (const auto& c : kCases) {
        EXPECT_EQ(slot.Take(c.w, c.h, 0), nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(slot.Last(), nullptr);
    }
    EXPECT_EQ(slot.CachedCount(), 0u);
    EXPECT_NE(slot.Take(8192, 1, 0), nullptr);
}

}  // namespace
}  // namespace camera
