/*
 * Pins the text form both ways: what parses, how it is formatted and what is refused.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

namespace {

TEST(GuidTest, ParsesAndFormatsTheRegistryText) {
    constexpr GUID g = com::MakeGuid("{8164706A-C61B-4B12-8072-BC15A039E2B8}");
    EXPECT_EQ(g.Data1, 0x8164706Au);
    EXPECT_EQ(g.Data2, 0xC61B);
    EXPECT_EQ(g.Data3, 0x4B12);
    EXPECT_EQ(g.Data4[0], 0x80);
    EXPECT_EQ(g.Data4[7], 0xB8);
    EXPECT_EQ(com::FormatGuid(g), "{8164706A-C61B-4B12-8072-BC15A039E2B8}");
    // Lower-case digits give the same value, though formatting writes upper case.
    EXPECT_EQ(com::ParseGuid("{8164706a-c61b-4b12-8072-bc15a039e2b8}"), g);
    EXPECT_EQ(com::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, RefusesMalformedText) {
    // The texts fail at different checks: the length for a missing brace or digit and for the
    // extra `x`, the punctuation for the space at index 9, the hex decoding for `G`.
    for (const char* text :
         {"", "8164706A-C61B-4B12-8072-BC15A039E2B8", "{8164706A-C61B-4B12-8072-BC15A039E2B}",
          "{8164706A-C61B-4B12-8072-BC15A039E2B8", "{8164706A C61B-4B12-8072-BC15A039E2B8}",
          "{8164706G-C61B-4B12-8072-BC15A039E2B8}", "{8164706A-C61B-4B12-8072-BC15A039E2B8}x"}) {
        EXPECT_FALSE(com::ParseGuid(text)) << text;
    }
}

}  // namespace
