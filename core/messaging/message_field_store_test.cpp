/*
 * Builds stores through the setters or by parsing wire data and checks them against bytes worked
 * out by hand, against protobuf's UnknownFieldSet and through the getters. Where a table drives a
 * test, a fresh store takes each row, and SCOPED_TRACE adds the row's name or its bytes to a
 * failure. ASSERT guards the steps that later lines depend on, such as a parse or a pointer about
 * to be followed, while EXPECT lets the remaining checks run. The last two tests reach the store
 * through MessageFieldRef, first bound to a store and then to none.
 */
#include "core/messaging/message_field_store.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/messaging/message_field_ref.h"
#include "platform/base/buffer.h"
#include "platform/base/testing/alloc_counter.h"

namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

std::string Bytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Serialised bytes are compared in this form so that a failure prints readable digits instead of
// control characters.
std::string Hex(const std::string& bytes) {
    return vx::ToHex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Passes on the parser's result unchanged. Calling it on a store that already has fields adds to
// them, which the reuse test relies on.
bool Parse(MessageFieldStore& store, const std::string& bytes) {
    return store.ParseFromArray(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size()));
}

TEST(MessageFieldStoreTest, SerializesByteExact) {
    struct Case {
        const char* name;
        std::function<void(MessageFieldStore&)> fill;
        bool withLengthPrefix;
        std::string expected;
    };
    // A tag is the field number shifted left by three, plus the wire type: field 1 as a varint is
    // 0x08, field 2 as a byte string is 0x12. An int32 is sign-extended to 64 bits before it is
    // written, so -1 needs ten bytes. The length prefix includes its own four bytes: two bytes of
    // fields give 6.
    const std::vector<Case> cases = {
        {"repeated field",
         [](MessageFieldStore& s) {
             s.SetUInt32(1, 5);
             s.SetUInt32(1, 6);
         },
         false, Bytes({0x08, 0x05, 0x08, 0x06})},
        {"negative int32 takes ten bytes", [](MessageFieldStore& s) { s.SetInt32(1, -1); }, false,
         Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"length prefix counts itself", [](MessageFieldStore& s) { s.SetUInt32(1, 1); }, true,
         Bytes({0x00, 0x00, 0x00, 0x06, 0x08, 0x01})},
        {"empty nested message is tag and zero length",
         [](MessageFieldStore& s) {
             s.SetUInt32(1, 1);
             s.AddMessage(2);
         },
         false, Bytes({0x08, 0x01, 0x12, 0x00})},
        {"nested messages, fields ascending",
         [](MessageFieldStore& s) {
             // Field 20 is set first but written last, with the two-byte tag 0xA0 0x01 (20 * 8 =
             // 160). Sizes build up from the inside: the innermost fields take 4 + 2 = 6 bytes,
             // their tag and length make that 8, and so the second field 2 starts with 0x12 0x08.
             s.SetUInt64(20, 300);
             s.AddMessage(2)->SetUInt32(1, 7);
             MessageFieldStore* inner = s.AddMessage(2)->AddMessage(3);
             inner->SetBytes(4, "ab");
             inner->AddMessage(5);
         },
         false,
         Bytes({0x12, 0x02, 0x08, 0x07, 0x12, 0x08, 0x1A, 0x06, 0x22, 0x02, 'a', 'b', 0x2A, 0x00, 0xA0, 0x01,
                0xAC, 0x02})},
        {"values beyond the first, fields set out of order",
         [](MessageFieldStore& s) {
             // Setting order is 5, 1, 5, 3, 1, 1. Output groups the values by ascending field
             // number, yet within a field they keep the order in which they were set: 1, 2, 3 for
             // field 1 and "a", "bc" for field 5.
             s.SetBytes(5, "a");
             s.SetUInt32(1, 1);
             s.SetBytes(5, "bc");
             s.SetUInt32(3, 4);
             s.SetUInt32(1, 2);
             s.SetUInt32(1, 3);
         },
         false,
         Bytes({0x08, 0x01, 0x08, 0x02, 0x08, 0x03, 0x18, 0x04, 0x2A, 0x01, 'a', 0x2A, 0x02, 'b', 'c'})},
        {"bytes from a pointer, later setter decides the type",
         [](MessageFieldStore& s) {
             // The entry has one type code for all its values. After SetBytes it is the bytes
             // type, so the 9 set before does not appear in the expected output.
             const uint8_t raw[] = {0x00, 0xFF};
             s.SetUInt32(3, 9);
             s.SetBytes(3, raw, 2);
         },
         false, Bytes({0x1A, 0x02, 0x00, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageFieldStore store;
        c.fill(store);
        // The old content proves that serialising replaces the string and does not append to it.
        std::string out = "stale";
        ASSERT_TRUE(store.SerializeToString(&out, c.withLengthPrefix));
        EXPECT_EQ(Hex(out), Hex(c.expected));
        // ByteSize leaves the prefix out, so the four bytes are added here when the row asks for
        // one.
        EXPECT_EQ(store.ByteSize() + (c.withLengthPrefix ? 4u : 0u), out.size());
    }
}

TEST(MessageFieldStoreTest, SerializeRefusesNothingToWrite) {
    MessageFieldStore empty;
    std::string out = "kept";
    EXPECT_FALSE(empty.SerializeToString(&out, true));

    // Parsed entries have no type code, so this store has a field and still nothing to write.
    MessageFieldStore parsed;
    ASSERT_TRUE(Parse(parsed, Bytes({0x08, 0x01})));
    EXPECT_EQ(parsed.ByteSize(), 0u);
    EXPECT_FALSE(parsed.SerializeToString(&out, false));
    // Covers both refused calls above: neither may clear or shorten the string.
    EXPECT_EQ(out, "kept");

    MessageFieldStore unwritable;
    // Field number 0 has no wire form. The entry exists but adds no bytes, so the store counts as
    // having nothing to write.
    unwritable.SetUInt32(0, 1);
    EXPECT_FALSE(unwritable.SerializeToString(&out, false));
}

TEST(MessageFieldStoreTest, ParsesWireData) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<std::pair<uint32_t, uint64_t>> ints;  // field, first value
        std::vector<uint32_t> absent;
    };
    // Varints carry seven bits per byte, lowest first: 0x96 0x01 is 22 + 128 = 150. Fixed values
    // are little-endian, so 01 00 00 80 reads as 0x80000001. Tags 0x0C and 0x13 are an end and a
    // start of a group: the first ends the message successfully, the second fails it. Rows that
    // end early also check that a value cut short leaves no trace of its field.
    const std::vector<Case> cases = {
        {"varint, fixed32, fixed64",
         Bytes({0x08, 0x96, 0x01, 0x15, 0x01, 0x00, 0x00, 0x80, 0x19, 1, 2, 3, 4, 5, 6, 7, 8}),
         true,
         {{1, 150}, {2, 0x80000001u}, {3, 0x0807060504030201u}},
         {}},
        {"ten-byte varint",
         Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
         true,
         {{1, UINT64_MAX}},
         {}},
        {"tag 0 ends the message", Bytes({0x08, 0x01, 0x00, 0x10, 0x02}), true, {{1, 1}}, {2}},
        {"end group ends the message", Bytes({0x08, 0x01, 0x0C, 0x10, 0x02}), true, {{1, 1}}, {2}},
        {"group start fails, earlier fields stay", Bytes({0x08, 0x01, 0x13, 0x14}), false, {{1, 1}}, {2}},
        {"wire type 7 fails", Bytes({0x0F}), false, {}, {1}},
        {"truncated varint", Bytes({0x08, 0x80}), false, {}, {1}},
        {"malformed tag",
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         false,
         {},
         {}},
        {"length past the end", Bytes({0x12, 0x05, 'a'}), false, {}, {2}},
        {"truncated fixed64", Bytes({0x09, 1, 2, 3}), false, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageFieldStore store;
        EXPECT_EQ(Parse(store, c.bytes), c.ok);
        for (auto [field, value] : c.ints) {
            EXPECT_TRUE(store.Has(field));
            EXPECT_EQ(store.GetUInt64(field), value);
            EXPECT_EQ(store.GetType(field), MessageFieldStore::kTypeNone);
        }
        // These fields are below 64, where Has reads the has-bits, so this also shows that a
        // failed value did not set its bit.
        for (uint32_t field : c.absent) EXPECT_FALSE(store.Has(field));
    }
    MessageFieldStore store;
    // Null data and zero length both fail at the top level, although an empty nested byte string
    // counts as an empty message.
    EXPECT_FALSE(store.ParseFromArray(nullptr, 4));
    EXPECT_FALSE(Parse(store, ""));
}

TEST(MessageFieldStoreTest, ParsesRepeatedValuesInRuns) {
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        uint32_t field;
        std::vector<uint64_t> values;
    };
    // Field 1 in runs of two or three values with one of field 2 between them, forty runs in all:
    // more than a parse counts ahead.
    std::string manyRuns;
    // Even rounds append two values of field 1, odd rounds one value of field 2 and then one of
    // field 1. Both i and 0x7F stay below 128, so each value is a single byte.
    for (uint8_t i = 0; i < 40; ++i)
        manyRuns += Bytes({static_cast<uint8_t>(i % 2 ? 0x10 : 0x08), i, 0x08, 0x7F});
    // Field 1 receives i in even rounds and 0x7F in all rounds, which makes 20 + 40 = 60 values in
    // wire order.
    std::vector<uint64_t> manyValues;
    for (uint8_t i = 0; i < 40; ++i) {
        if (i % 2 == 0) manyValues.push_back(i);
        manyValues.push_back(0x7F);
    }
    // Rows use tags of one, two and three bytes. For field 3000 the tag is 24000, written as 0xC0
    // 0xBB 0x01. Wire type does not split a field: fixed32 and varint values of field 1 end up in
    // one list, in the order read.
    const std::vector<Case> cases = {
        {"a run, another field, the run again",
         Bytes({0x08, 0x01, 0x08, 0x96, 0x01, 0x08, 0x03, 0x10, 0x05, 0x08, 0x04}),
         true,
         1,
         {1, 150, 3, 4}},
        {"fixed and varint values of one field",
         Bytes({0x0D, 0x01, 0x00, 0x00, 0x00, 0x08, 0x02, 0x08, 0x03}),
         true,
         1,
         {1, 2, 3}},
        {"two-byte tags", Bytes({0xA0, 0x01, 0x07, 0xA0, 0x01, 0x08}), true, 20, {7, 8}},
        {"three-byte tags", Bytes({0xC0, 0xBB, 0x01, 0x07, 0xC0, 0xBB, 0x01, 0x08}), true, 3000, {7, 8}},
        {"a run truncated in its middle, the values before stay",
         Bytes({0x08, 0x01, 0x08, 0x02, 0x08, 0x80}),
         false,
         1,
         {1, 2}},
        {"a run ended by tag 0", Bytes({0x08, 0x01, 0x08, 0x02, 0x00, 0x08, 0x03}), true, 1, {1, 2}},
        {"more runs than counted ahead", manyRuns, true, 1, manyValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageFieldStore store;
        EXPECT_EQ(Parse(store, c.bytes), c.ok);
        // Must stop the row on a mismatch, because GetUInt64At returns 0 past the end and a lost
        // value that happened to be 0 would go unnoticed below.
        ASSERT_EQ(store.GetIntCount(c.field), c.values.size());
        for (uint32_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(store.GetUInt64At(c.field, i), c.values[i]);
    }
}

TEST(MessageFieldStoreTest, LongRepeatedFieldsMatchTheRuntimeBothWays) {
    MessageFieldStore built;
    UnknownFieldSet reference;
    std::vector<uint64_t> samples;
    for (uint32_t i = 0; i < 48; ++i) {
        // Grows from 0 to 81780, so the encoded values take one byte (0, 38), then two (from 150)
        // and finally three (from 17930), all within one repeated field.
        samples.push_back((i * i * 37 + i) % 90000);
        built.SetUInt32(3, static_cast<uint32_t>(samples.back()));
        reference.AddVarint(3, samples.back());
    }
    for (int32_t i = 0; i < 20; ++i) {
        built.SetInt32(4, -i);
        // Widening to int64_t before the cast copies the sign into the upper half, as the store
        // does for an int32. Going through uint32_t would give a five-byte varint for -1 instead
        // of ten bytes.
        reference.AddVarint(4, static_cast<uint64_t>(int64_t{-i}));
    }
    std::string bytes;
    std::string expected;
    ASSERT_TRUE(built.SerializeToString(&bytes, false));
    ASSERT_TRUE(reference.SerializeToString(&expected));
    EXPECT_EQ(Hex(bytes), Hex(expected));

    MessageFieldStore parsed;
    {
        // The field list, and for each field its part for further values and their list, made at once.
        vx::testing::AllocCounter counter;
        ASSERT_TRUE(Parse(parsed, bytes));
        // One allocation for the field list and two for each of the two fields make five. Growing
        // the list for the 47 further values of field 3 step by step would go over this.
        EXPECT_LE(counter.Stats().count, 5u);
    }
    ASSERT_EQ(parsed.GetIntCount(3), samples.size());
    for (uint32_t i = 0; i < samples.size(); ++i) EXPECT_EQ(parsed.GetUInt64At(3, i), samples[i]);
    ASSERT_EQ(parsed.GetIntCount(4), 20u);
    EXPECT_EQ(parsed.GetUInt64At(4, 19), static_cast<uint64_t>(-19));
}

TEST(MessageFieldStoreTest, ClaimedLengthsAllocateNoMoreThanTheInput) {
    // Each claims a string far longer than the bytes that follow it.
    const std::vector<std::string> hostile = {
        Bytes({0x0a, 0x80, 0x80, 0x80, 0x1e, 0x78}),                   // 0x3c00000 bytes
        Bytes({0x08, 0x01, 0x12, 0xff, 0xff, 0xff, 0xff, 0x07, 'a'}),  // INT_MAX bytes
    };
    for (const std::string& bytes : hostile) {
        SCOPED_TRACE(Hex(bytes));
        MessageFieldStore store;
        vx::testing::AllocCounter counter;
        // The length has to be compared with the bytes that remain before a string is made from
        // it. The first input claims 62914560 bytes and has one left.
        EXPECT_FALSE(Parse(store, bytes));
        // The inputs are under ten bytes long; the bound leaves room for the field list, but not
        // for a buffer of the claimed size.
        EXPECT_LE(counter.Stats().largest, 4096u);
    }
}

TEST(MessageFieldStoreTest, ConstructEmptiesAStoreForReuse) {
    MessageFieldStore store;
    store.SetUInt32(3, 1);
    store.AddMessage(70)->SetUInt32(1, 2);
    // Parsing into a store with built fields adds field 2 beside them. GetMessage then fills its
    // cache, so Construct has a built nested store and a parsed one to free.
    ASSERT_TRUE(Parse(store, Bytes({0x12, 0x02, 0x08, 0x01})));
    ASSERT_NE(store.GetMessage(2), nullptr);
    store.Construct();
    EXPECT_FALSE(store.Has(2));
    EXPECT_FALSE(store.Has(3));
    // Field 70 has no has-bit, so this checks that the entry is gone, while the two checks above
    // look at the bits.
    EXPECT_FALSE(store.Has(70));
    EXPECT_EQ(store.ByteSize(), 0u);
    store.SetUInt32(1, 1);
    std::string out;
    ASSERT_TRUE(store.SerializeToString(&out, false));
    EXPECT_EQ(Hex(out), "0801");
}

TEST(MessageFieldStoreTest, Getters) {
    MessageFieldStore store;
    // 63 is the highest field with a has-bit, and 64 the first that is looked up by its entry. The
    // value 0 still counts as set.
    store.SetUInt32(63, 0);
    store.SetUInt64(64, 1ull << 40);
    store.SetUInt64(64, 2);
    store.SetInt32(5, -2);
    EXPECT_TRUE(store.Has(63));
    EXPECT_FALSE(store.Has(62));
    EXPECT_TRUE(store.Has(64));
    EXPECT_FALSE(store.Has(65));
    EXPECT_EQ(store.GetIntCount(64), 2u);
    // GetUInt32 looks at the first integer, not the later 2. The low 32 bits of 2^40 are 0, and
    // those of the sign-extended -2 are 0xFFFFFFFE, as field 5 shows below.
    EXPECT_EQ(store.GetUInt32(64), 0u);
    EXPECT_EQ(store.GetUInt64At(64, 1), 2u);
    EXPECT_EQ(store.GetUInt64At(64, 2), 0u);
    EXPECT_EQ(store.GetUInt32(5), 0xFFFFFFFEu);
    EXPECT_EQ(store.GetUInt64(5), static_cast<uint64_t>(-2));
    EXPECT_EQ(store.GetType(5), MessageFieldStore::kTypeInt32);
    // Equal addresses show that absent fields share one empty string, so the returned reference
    // does not point to a temporary.
    EXPECT_EQ(&store.GetBytes(7), &store.GetBytes(8));
    EXPECT_EQ(store.GetBytes(7), "");
    EXPECT_EQ(store.GetUInt64(7), 0u);
}

TEST(MessageFieldStoreTest, NestedMessagesOfAParsedStore) {
    // Field 2 holds: {1: 1}, an empty message, a byte string that does not parse, {1: 3}.
    const std::string bytes =
        Bytes({0x12, 0x02, 0x08, 0x01, 0x12, 0x00, 0x12, 0x01, 0x0B, 0x12, 0x02, 0x08, 0x03});
    {
        MessageFieldStore store;
        ASSERT_TRUE(Parse(store, bytes));
        // Must come before the other nested getters: GetMessageAt does not parse, and the cache is
        // still empty.
        EXPECT_EQ(store.GetMessageAt(2, 0), nullptr);
        // The third byte string, 0x0B, starts a group and does not parse, so three of four are
        // counted. Index 2 is therefore the fourth byte string, {1: 3}.
        EXPECT_EQ(store.GetMessageCount(2), 3u);
        ASSERT_NE(store.GetMessageAt(2, 0), nullptr);
        EXPECT_EQ(store.GetMessageAt(2, 0)->GetUInt32(1), 1u);
        ASSERT_NE(store.GetMessageAt(2, 1), nullptr);
        EXPECT_FALSE(store.GetMessageAt(2, 1)->Has(1));
        EXPECT_EQ(store.GetMessageAt(2, 2)->GetUInt32(1), 3u);
        EXPECT_EQ(store.GetMessageAt(2, 3), nullptr);
        EXPECT_EQ(store.GetMessage(2), store.GetMessageAt(2, 0));
    }
    {
        MessageFieldStore store;
        ASSERT_TRUE(Parse(store, bytes));
        // Here GetMessage comes first and has to fill the whole cache, not just the first store,
        // for the count after it to be 3.
        ASSERT_NE(store.GetMessage(2), nullptr);
        EXPECT_EQ(store.GetMessageCount(2), 3u);
        EXPECT_EQ(store.GetMessageCount(9), 0u);
        EXPECT_EQ(store.GetMessage(9), nullptr);
    }
    {
        // The first byte string does not parse; the ones after it still count.
        MessageFieldStore store;
        ASSERT_TRUE(Parse(store, Bytes({0x12, 0x01, 0x0B, 0x12, 0x00})));
        // GetMessage stands for the first byte string alone and does not move on to the empty
        // message behind it, which is the one counted below.
        EXPECT_EQ(store.GetMessage(2), nullptr);
        EXPECT_EQ(store.GetMessageCount(2), 1u);
    }
    {
        // Built nested stores are reachable only through AddMessage's pointer.
        MessageFieldStore store;
        store.AddMessage(2)->SetUInt32(1, 1);
        EXPECT_EQ(store.GetMessage(2), nullptr);
        EXPECT_EQ(store.GetMessageCount(2), 0u);
    }
}

TEST(MessageFieldStoreTest, RuntimeReadsWhatTheStoreWrites) {
    MessageFieldStore store;
    store.SetUInt32(1, 150);
    store.SetInt32(2, -5);
    store.SetUInt64(3, UINT64_MAX);
    // The explicit length keeps the zero byte and what follows it; built from the pointer alone,
    // the string would end at "a".
    store.SetBytes(4, std::string("a\0b", 3));
    store.AddMessage(5)->SetUInt32(1, 9);
    store.AddMessage(5);
    std::string out;
    ASSERT_TRUE(store.SerializeToString(&out, false));

    UnknownFieldSet set;
    ASSERT_TRUE(set.ParseFromString(out));
    // UnknownFieldSet lists each occurrence separately, so five field numbers give six entries,
    // the last being the second, empty field 5.
    ASSERT_EQ(set.field_count(), 6);
    EXPECT_EQ(set.field(0).varint(), 150u);
    EXPECT_EQ(static_cast<int64_t>(set.field(1).varint()), -5);
    EXPECT_EQ(set.field(2).varint(), UINT64_MAX);
    EXPECT_EQ(set.field(3).length_delimited(), std::string("a\0b", 3));
    EXPECT_EQ(Hex(set.field(4).length_delimited()), "0809");
    EXPECT_EQ(set.field(5).length_delimited(), "");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(set.field(i).number(), i + 1);
    EXPECT_EQ(set.field(5).number(), 5);
}

TEST(MessageFieldStoreTest, StoreReadsWhatTheRuntimeWrites) {
    UnknownFieldSet nested;
    nested.AddFixed32(1, 7);
    std::string nestedBytes;
    ASSERT_TRUE(nested.SerializeToString(&nestedBytes));
    UnknownFieldSet set;
    // The runtime writes fields in the order added: 1, 2, 100, 3, 1. The store must place field 3
    // before 100 and add the last value to the entry it already has for field 1.
    set.AddVarint(1, 1ull << 63);
    set.AddFixed32(2, 0xDEADBEEF);
    set.AddFixed64(100, 0x0102030405060708u);
    set.AddLengthDelimited(3, nestedBytes);
    set.AddVarint(1, 2);
    std::string bytes;
    ASSERT_TRUE(set.SerializeToString(&bytes));

    MessageFieldStore store;
    ASSERT_TRUE(Parse(store, bytes));
    EXPECT_EQ(store.GetIntCount(1), 2u);
    EXPECT_EQ(store.GetUInt64At(1, 0), 1ull << 63);
    EXPECT_EQ(store.GetUInt64At(1, 1), 2u);
    EXPECT_EQ(store.GetUInt32(2), 0xDEADBEEFu);
    EXPECT_EQ(store.GetUInt64(100), 0x0102030405060708u);
    ASSERT_NE(store.GetMessage(3), nullptr);
    EXPECT_EQ(store.GetMessage(3)->GetUInt32(1), 7u);
}

TEST(MessageFieldRefTest, WritesAndReads) {
    MessageFieldStore built;
    MessageFieldRef writer;
    writer.Bind(&built);
    writer.Attach(1) = 5u;
    // The type of the assigned value picks the setter: a plain int makes an int32 entry, as the
    // Type check at the end confirms. It reads back as UINT64_MAX because of the sign extension.
    writer.Attach(2) = -1;
    writer.Attach(3) = uint64_t{1} << 33;
    writer.Attach(4) = std::string("xy");
    writer.Attach(5).AddMessage().Attach(1) = 8u;
    std::string bytes;
    ASSERT_TRUE(built.SerializeToString(&bytes, false));

    MessageFieldStore parsed;
    ASSERT_TRUE(Parse(parsed, bytes));
    MessageFieldRef reader(&parsed);
    EXPECT_TRUE(reader[1].IsPresent());
    EXPECT_FALSE(reader[6].IsPresent());
    EXPECT_EQ(reader[1].GetUInt32(), 5u);
    EXPECT_EQ(reader[2].GetUInt64(), UINT64_MAX);
    EXPECT_EQ(reader[3].GetUInt64(), uint64_t{1} << 33);
    EXPECT_EQ(reader[4].GetBytes(), "xy");
    EXPECT_EQ(reader[5].GetMessage()[1].GetUInt32(), 8u);
    EXPECT_EQ(reader[5].Count(), 1u);
    // Reaching the nested message by index gives the very store that GetMessage returns, so it is
    // parsed once and both paths share it.
    EXPECT_EQ(reader[5].At(0).GetStore(), parsed.GetMessage(5));
    EXPECT_TRUE(reader[5].At(1).IsNull());
    // Types are checked on the built store, since parsed entries have kTypeNone.
    EXPECT_EQ(MessageFieldRef(&built)[2].Type(), MessageFieldStore::kTypeInt32);
    EXPECT_EQ(MessageFieldRef(&built)[5].Type(), MessageFieldStore::kTypeMessage);
}

TEST(MessageFieldRefTest, NullStoreReadsEmptyAndIgnoresWrites) {
    // Without Bind the reference has no store. Each operation then has to give an empty result or
    // another null reference, so that chained calls need no check in between.
    MessageFieldRef ref;
    EXPECT_TRUE(ref.IsNull());
    ref.Attach(1) = 5u;
    EXPECT_TRUE(ref.Attach(2).AddMessage().IsNull());
    EXPECT_FALSE(ref[1].IsPresent());
    EXPECT_EQ(ref[1].Type(), 0u);
    EXPECT_EQ(ref[1].GetUInt64(), 0u);
    EXPECT_EQ(ref[1].GetBytes(), "");
    EXPECT_EQ(ref[1].Count(), 0u);
    EXPECT_TRUE(ref[1].GetMessage().IsNull());
    EXPECT_TRUE(ref[1].At(0).IsNull());
}

}  // namespace
