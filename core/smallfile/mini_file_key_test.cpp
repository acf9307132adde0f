/*
 * Checks which names may be joined to a folder, how a file name is cut from a path, and the exact
 * text of a file key in both directions. The key text is derived by hand from the field bytes, so
 * a change of field number or encoding shows up.
 */
#include "core/smallfile/mini_file_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace minifile;

TEST(MiniFileNameTest, PeerNamesThatCouldLeaveTheFolderAreRefused) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"../x", false},     {"/etc/x", false},  {"a/../../b", false}, {"", false},
        {".", false},        {"..", false},      {"a\\b", false},      {std::string("a\0b", 3), false},
        {"photo.jpg", true}, {"..hidden", true}, {"x..", true},        {"(1).mp4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeReceiveName(c.name), c.safe);
        // Both functions must agree on each name, so the join never accepts what the name check
        // refuses.
        EXPECT_EQ(JoinInside("/tmp/recv", c.name).has_value(), c.safe);
    }
    EXPECT_EQ(JoinInside("/tmp/recv/", "photo.jpg"), "/tmp/recv/photo.jpg");
    EXPECT_EQ(JoinInside("", "photo.jpg"), std::nullopt);
}

// A backslash wins even when a slash follows it: d\e/f.txt gives e/f.txt, which still holds a
// separator and would be refused by JoinInside.
TEST(MiniFileNameTest, FileNameIsTakenAfterTheLastBackslashElseTheLastSlash) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\dir\\a.txt", "a.txt"},
        {"/home/u/b.png", "b.png"},
        {"plain", "plain"},
        {"d\\e/f.txt", "e/f.txt"},
        {"dir/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
}

// The size 300 becomes AC 02 because its low seven bits are 44, sent as 0x2C with the continuation
// bit, and 2 * 128 makes up the rest.
TEST(MiniFileKeyTest, KeyCarriesTheDigestAndWhatTheFlagsAsk) {
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xA0 + i);
    // {1: digest, 2: "a.b", 3: 300} by hand: 0A 10 <16 bytes> 12 03 61 2E 62 18 AC 02.
    EXPECT_EQ(EncodeFileKey(digest, "a.b", 300, kKeyWithName | kKeyWithSize),
              "ChCgoaKjpKWmp6ipqqusra6vEgNhLmIYrAI=");
    EXPECT_EQ(EncodeFileKey(digest, "a.b", 300, 0), "ChCgoaKjpKWmp6ipqqusra6v");

    const auto key = DecodeFileKey("ChCgoaKjpKWmp6ipqqusra6vEgNhLmIYrAI=");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->strDigest, std::string(reinterpret_cast<const char*>(digest), 16));
    EXPECT_EQ(key->strName, "a.b");
    EXPECT_EQ(key->ddwSize, 300u);
    EXPECT_EQ(DecodeFileKey("ChCgoaKjpKWmp6ipqqusra6v")->ddwSize, std::nullopt);
    EXPECT_EQ(DecodeFileKey(""), std::nullopt);
    // 2000 characters decode to 1500 bytes.
    EXPECT_EQ(DecodeFileKey(std::string(2000, 'A')), std::nullopt);  // more than 1024 bytes
    EXPECT_EQ(UpperHex(digest), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
}

}  // namespace
