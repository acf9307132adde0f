/*
 * Checks that a bundle tree survives the trip through bytes, that the byte form stays fixed and
 * that refused input leaves an empty tree. MakeTree builds a tree with all four kinds of value,
 * and the round-trip, truncation and damage tests start from its bytes. Trees have no equality
 * operator, so whole trees are compared by their serialised bytes, which also show the order of
 * entries.
 */
#include "platform/base/bundle.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/base/log.h"

namespace {

// Device-list and login-ticket shapes: integers, texts, binary buffers, nested sections, arrays.
std::unique_ptr<CBIBundle> MakeTree() {
    auto tree = bi_create_bundler();
    tree->SetInt("max", UINT64_MAX);
    // Stored as 2^64 - 5, which the signed getter turns back into -5.
    tree->SetInt("neg", static_cast<uint64_t>(int64_t{-5}));
    tree->SetBuf("empty", CBIBuffer());
    tree->SetBuf("bin", CBIBuffer{0x00, 0xFF, 0x00});
    CBIBundle* info = tree->AddSection("AppInfo")->AddSection("SelfInfo")->AddSection("Info");
    info->SetInt("tinyID", 0x1122334455667788ULL);
    info->SetString("a2", "ticket");
    auto list = bi_create_array();
    for (uint32_t i = 0; i < 3; ++i) {
        CBIBundle* dev = list->Add();
        dev->SetInt("Din", 1000 + i);
        dev->SetString("Name", "dev" + std::to_string(i));
        dev->SetArray("nested", nullptr)->Add()->SetInt("x", i);
    }
    // AddSection returns the child, so the calls chain; after the move the tree owns the array and
    // list is null.
    tree->AddSection("DevInfo")->AddSection("DevList")->SetArray("idInfo", std::move(list));
    tree->SetArray("none", bi_create_array());
    return tree;
}

CBIBuffer Serialized(const CBIBundle& tree) {
    CBIBuffer bytes;
    // EXPECT rather than ASSERT, since a fatal ASSERT can only be used in a function returning
    // void.
    EXPECT_TRUE(tree.Serialize(bytes));
    return bytes;
}

TEST(BundleTest, RoundTripKeepsEveryValue) {
    const CBIBuffer bytes = Serialized(*MakeTree());
    CBIBundle loaded;
    ASSERT_TRUE(loaded.Load(bytes));

    uint64_t u64 = 0;
    int64_t i64 = 0;
    // Starts non-empty, so the later IsEmpty check proves that the getter replaced it.
    CBIBuffer buf{1};
    std::string text;
    EXPECT_TRUE(loaded.GetInt("max", &u64));
    EXPECT_EQ(u64, UINT64_MAX);
    EXPECT_TRUE(loaded.GetInt("neg", &i64));
    EXPECT_EQ(i64, -5);
    EXPECT_TRUE(loaded.GetBuf("empty", &buf));
    EXPECT_TRUE(buf.IsEmpty());
    EXPECT_TRUE(loaded.GetBuf("bin", &buf));
    EXPECT_EQ(buf, (CBIBuffer{0x00, 0xFF, 0x00}));

    const CBIBundle* app = loaded.GetSection("AppInfo");
    const CBIBundle* info = app ? app->GetSection("SelfInfo")->GetSection("Info") : nullptr;
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->GetInt("tinyID", &u64));
    EXPECT_EQ(u64, 0x1122334455667788ULL);
    EXPECT_TRUE(info->GetString("a2", &text));
    EXPECT_EQ(text, "ticket");

    const CBIBundleArray* list = loaded.GetSection("DevInfo")->GetSection("DevList")->GetArray("idInfo");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->Count(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // No element holds 99, so a getter that wrote nothing would show.
        uint32_t din = 0, x = 99;
        EXPECT_TRUE(list->At(i)->GetInt("Din", &din));
        EXPECT_EQ(din, 1000 + i);
        EXPECT_TRUE(list->At(i)->GetString("Name", &text));
        EXPECT_EQ(text, "dev" + std::to_string(i));
        EXPECT_TRUE(list->At(i)->GetArray("nested")->At(0)->GetInt("x", &x));
        EXPECT_EQ(x, i);
    }
    EXPECT_EQ(list->At(3), nullptr);
    ASSERT_NE(loaded.GetArray("none"), nullptr);
    EXPECT_EQ(loaded.GetArray("none")->Count(), 0u);

    EXPECT_EQ(Serialized(loaded), bytes);
}

// The databases outlive program versions: the byte form must not drift.
TEST(BundleTest, ByteFormIsStable) {
    CBIBundle tree;
    // As eight big-endian bytes the 1 comes last. The whole tree takes 51 bytes: 9 for header and
    // count, then entries of 12, 10, 8 and 12.
    tree.SetInt("a", 1);
    tree.SetString("b", "xy");
    tree.AddSection("c");
    tree.SetArray("d", nullptr)->Add();
    // clang-format off
    const CBIBuffer expected{'N', 'X', 'B', 'D', 1, 0, 0, 0, 4,    // magic, version, 4 entries
                             1, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 1,  // integer
                             2, 0, 1, 'b', 0, 0, 0, 2, 'x', 'y',    // buffer
                             3, 0, 1, 'c', 0, 0, 0, 0,              // empty section
                             4, 0, 1, 'd', 0, 0, 0, 1, 0, 0, 0, 0}; // array of one empty section
    // clang-format on
    EXPECT_EQ(Serialized(tree), expected);
}

TEST(BundleTest, SettersReplaceAnyKindInPlaceAndGettersCheckTheKind) {
    CBIBundle tree;
    tree.SetInt("first", 1);
    tree.SetInt("second", 2);
    tree.SetString("first", "now a buffer");
    // The 7 is a marker: it must still be there after the refused get.
    uint64_t u64 = 7;
    EXPECT_FALSE(tree.GetInt("first", &u64));
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(tree.GetSection("second"), nullptr);
    EXPECT_EQ(tree.GetArray("first"), nullptr);

    // One more than 32 bits can hold; cut to 32 bits it would read as 0.
    tree.SetInt("big", uint64_t{1} << 32);
    uint32_t u32 = 3;
    EXPECT_FALSE(tree.GetInt("big", &u32));
    EXPECT_EQ(u32, 3u);

    // Order of first setting is kept: "first" still serialises before "second".
    CBIBundle expected;
    expected.SetString("first", "now a buffer");
    expected.SetInt("second", 2);
    expected.SetInt("big", uint64_t{1} << 32);
    EXPECT_EQ(Serialized(tree), Serialized(expected));

    EXPECT_TRUE(tree.Remove("first"));
    EXPECT_FALSE(tree.Remove("first"));
    EXPECT_FALSE(tree.Has("first"));
    tree.AddSection("second")->SetInt("inner", 1);
    EXPECT_TRUE(tree.AddSection("second")->IsEmpty());  // adding again starts a fresh section
}

TEST(BundleTest, EveryTruncationAndTrailingByteLoadsEmpty) {
    const CBIBuffer bytes = Serialized(*MakeTree());
    vx::LogCapture log;
    for (size_t len = 0; len < bytes.GetSize(); ++len) {
        CBIBundle tree;
        // An old entry shows that Load empties the tree even when it fails on the first byte.
        tree.SetInt("stale", 1);
        EXPECT_FALSE(tree.Load(bytes.GetBuffer(), len)) << len;
        EXPECT_TRUE(tree.IsEmpty()) << len;
    }
    CBIBuffer longer = bytes;
    // The tree itself parses in full here; the one byte left over is what makes Load fail.
    longer.Append(uint8_t{0});
    CBIBundle tree;
    EXPECT_FALSE(tree.Load(longer));
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_TRUE(log.Contains("damaged bundle", "base.bundle"));
}

TEST(BundleTest, DamagedBytesNeverCrashAndFailuresLoadEmpty) {
    const CBIBuffer bytes = Serialized(*MakeTree());
    vx::LogCapture log;
    for (size_t i = 0; i < bytes.GetSize(); ++i) {
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            CBIBuffer damaged = bytes;
            damaged[i] ^= flip;
            CBIBundle tree;
            const bool loaded = tree.Load(damaged);
            // A changed byte inside an integer or a text still loads, with another value, so
            // success is allowed; only a failed load must leave nothing.
            EXPECT_TRUE(loaded || tree.IsEmpty()) << i;
        }
    }
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(42);
    for (int n = 0; n < 2000; ++n) {
        // Parentheses pick the length constructor, for 0 to 199 bytes; braces would mean a list of
        // bytes.
        CBIBuffer garbage(rng() % 200);
        for (size_t i = 0; i < garbage.GetSize(); ++i) garbage[i] = static_cast<uint8_t>(rng());
        // Half of them get a valid header so the parser goes past it.
        if (n % 2 && garbage.GetSize() >= 5)
            std::copy(bytes.begin(), bytes.begin() + 5, garbage.Bytes().begin());
        CBIBundle tree;
        EXPECT_FALSE(tree.Load(garbage));
        EXPECT_TRUE(tree.IsEmpty());
    }
}

TEST(BundleTest, RefusesDuplicateNamesAndUnknownKinds) {
    // clang-format off
    const CBIBuffer dup{'N', 'X', 'B', 'D', 1, 0, 0, 0, 2,
                        3, 0, 1, 'a', 0, 0, 0, 0,
                        3, 0, 1, 'a', 0, 0, 0, 0};
    // clang-format on
    const CBIBuffer kind{'N', 'X', 'B', 'D', 1, 0, 0, 0, 1, 5, 0, 1, 'a', 0, 0, 0, 0};
    // An empty tree, right in all but its version. Each of the three inputs has just one thing
    // wrong.
    const CBIBuffer version{'N', 'X', 'B', 'D', 2, 0, 0, 0, 0};
    for (const CBIBuffer& bytes : {dup, kind, version}) {
        CBIBundle tree;
        EXPECT_FALSE(tree.Load(bytes));
    }
}

TEST(BundleTest, NestingIsBoundedBothWays) {
    CBIBundle tree;
    CBIBundle* s = &tree;
    // The root is at depth 0, so the innermost section ends at 64, the last depth allowed.
    for (int depth = 0; depth < CBIBundle::kMaxDepth; ++depth) s = s->AddSection("s");
    const CBIBuffer deepest = Serialized(tree);
    CBIBundle loaded;
    EXPECT_TRUE(loaded.Load(deepest));

    // The array's element sits at depth 65; the array alone, left empty, would still serialise.
    s->SetArray("a", nullptr)->Add();
    CBIBuffer out{1};
    vx::LogCapture log;
    EXPECT_FALSE(tree.Serialize(out));
    EXPECT_EQ(out, CBIBuffer{1});

    // Far deeper than the bound: refused without exhausting the stack.
    CBIBuffer hostile{'N', 'X', 'B', 'D', 1};
    // Each seven bytes are a section with one entry: count 1, kind 3, empty name. Read gives up on
    // entering depth 65.
    for (int i = 0; i < 100000; ++i) hostile.Append(CBIBuffer{0, 0, 0, 1, 3, 0, 0});
    // Closes the innermost section, so the depth is the only thing wrong.
    hostile.Append(CBIBuffer{0, 0, 0, 0});
    EXPECT_FALSE(loaded.Load(hostile));
    EXPECT_TRUE(loaded.IsEmpty());
}

}  // namespace
